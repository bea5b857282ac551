// A command the instrument did not take is an error, never success: with one kind of write
// failing on the simulated bus, the measurement that sent it reports the USB error (its getters
// still deliver), and an export that sent it returns it. The failing write either loses its
// bytes or delivers them while the driver reports a failure, so that nothing else of the
// measurement (its data) shows the fault.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cal_test_support.h"
#include "sim_analyzer.h"
#include "sim_synth_model.h"
#include "stream_mode_status.h"

namespace {

using streammodes::AudioStatus;
using streammodes::IQReadStatus;
using streammodes::RealTimeStatus;

struct CommandFailureCase {
    std::string name;
    int deviceType = 1;
    // Makes one kind of command fail on the opened analyzer.
    std::function<void(SimAnalyzer&)> inject;
    // Starts what sends it and returns the status the host sees.
    std::function<int(int handle)> run;
};

void PrintTo(const CommandFailureCase& c, std::ostream* os) { *os << c.name; }

void FailCommand(SimAnalyzer& analyzer, char letter, int count, bool delivered)
{
    analyzer.FailWrites(SimAnalyzer::kCommandInterface, static_cast<uint8_t>(letter), count, delivered);
}

int ConfigureSweep(int handle, double center, double span, double rbw)
{
    if (vzConfigCenterSpan(handle, center, span) != vzStatusNoError) return 1;
    if (vzConfigSweepCoupling(handle, rbw, rbw, false) != vzStatusNoError) return 1;
    if (vzConfigGainAtten(handle, 0, 1, false) != vzStatusNoError) return 1;
    return vzInitiate(handle, vzModeSweep);
}

// Starts the sweep and returns the status of its second full sweep (the first may come before the
// failure is known).
int SecondSweepStatus(int handle, double center, double span, double rbw)
{
    if (const int rc = ConfigureSweep(handle, center, span, rbw); rc != vzStatusNoError) return rc;
    int length = 0;
    double start = 0.0;
    double bin = 0.0;
    if (vzQuerySweepInfo(handle, &length, &start, &bin) != vzStatusNoError) return 1;
    std::vector<double> min(static_cast<std::size_t>(length));
    std::vector<double> max(min);
    (void)vzGetSweep_64f(handle, min.data(), max.data());
    return vzGetSweep_64f(handle, min.data(), max.data());
}

// The streaming measurements program their set-up once, before the stream: a lost frame of it
// shows in nothing the stream delivers. The preamplifier switch exists on device type 2 only.
void AddStreamSetupCases(std::vector<CommandFailureCase>& cases)
{
    struct Mode {
        const char* name;
        int (*run)(int handle);
    };
    struct Command {
        const char* name;
        char letter;
        int deviceType;
        bool preamp;
    };
    const Mode modes[] = {{"Audio", AudioStatus}, {"RealTime", RealTimeStatus}, {"IQ", IQReadStatus}};
    const Command commands[] = {{"Tuning", 'L', 1, false},
                                {"Path", 'F', 1, false},
                                {"GainRegisters", 'I', 1, false},
                                {"Attenuator", 'A', 1, false},
                                {"Preamp", 'M', 2, true}};
    for (const Mode& mode : modes) {
        for (const Command& command : commands) {
            const char letter = command.letter;
            const bool preamp = command.preamp;
            const auto run = mode.run;
            cases.push_back({std::string(mode.name) + command.name, command.deviceType,
                             [letter](SimAnalyzer& a) { FailCommand(a, letter, -1, false); },
                             [run, preamp](int h) {
                                 if (vzConfigGainAtten(h, 0, 1, preamp) != vzStatusNoError) return 1;
                                 return run(h);
                             }});
        }
    }
}

std::vector<CommandFailureCase> Cases()
{
    std::vector<CommandFailureCase> cases = {
        {"FastSweepStepRange", 1, [](SimAnalyzer& a) { FailCommand(a, 'N', 1, true); },
         [](int h) { return SecondSweepStatus(h, 150.0123e6, 100e6, 10e3); }},
        {"MidrangeParkedLo", 1, [](SimAnalyzer& a) { FailCommand(a, 'N', 1, true); },
         [](int h) { return SecondSweepStatus(h, 50.0123e6, 2e6, 10e3); }},
        {"SlowSweepTuning", 1, [](SimAnalyzer& a) { FailCommand(a, 'L', -1, false); },
         [](int h) { return SecondSweepStatus(h, 70.05e6, 100e3, 1e3); }},
        {"AlternateReference", 3, [](SimAnalyzer& a) { FailCommand(a, 'C', 1, false); },
         [](int h) { return vzSetTimebase(h, vzTimebaseInternalAlt); }},
        {"ExternalReferenceProbe", 1, [](SimAnalyzer& a) { FailCommand(a, 'C', 1, false); },
         [](int h) { return vzSetTimebase(h, vzTimebaseExternal); }},
        {"ExternalReferenceSwitch", 1,
         [](SimAnalyzer& a) {
             a.Synth().SetExternalReferencePresent(true);
             a.FailWrites(SimAnalyzer::kCommandInterface, 'C', 1, false, 1);
         },
         [](int h) { return vzSetTimebase(h, vzTimebaseExternal); }},
        {"StoredTimebaseFactor", 1, [](SimAnalyzer& a) { a.FailUserAreaWrites(true); },
         [](int h) { return static_cast<int>(vzAdjustTimebase(h, 1.0000025)); }},
        {"FastSweepStepLo", 1, [](SimAnalyzer& a) { FailCommand(a, 'L', -1, false); },
         [](int h) { return SecondSweepStatus(h, 150.0123e6, 100e6, 10e3); }},
        {"FastSweepGainRegisters", 1, [](SimAnalyzer& a) { FailCommand(a, 'I', -1, false); },
         [](int h) { return SecondSweepStatus(h, 150.0123e6, 100e6, 10e3); }},
        {"SlowSweepPath", 1, [](SimAnalyzer& a) { FailCommand(a, 'F', -1, false); },
         [](int h) { return SecondSweepStatus(h, 70.05e6, 100e3, 1e3); }},
        {"IfOutputTuning", 4, [](SimAnalyzer& a) { FailCommand(a, 'L', -1, false); },
         [](int h) { return vzConfigIFOutput(h, 1e9, 63e6, 0, 0); }},
        {"BroadbandDetectorGain", 1, [](SimAnalyzer& a) { FailCommand(a, 'A', -1, false); },
         [](int h) { return SecondSweepStatus(h, 1e9, 1e9, 1e6); }},
        {"SelfTestSignal", 2, [](SimAnalyzer& a) { FailCommand(a, 'O', -1, false); },
         [](int h) {
             vzSelfTestResult result{};
             return vzSelfTest(h, &result);
         }},
    };
    AddStreamSetupCases(cases);
    return cases;
}

class CommandFailureTest : public CalibrationTest, public ::testing::WithParamInterface<CommandFailureCase> {};

TEST_P(CommandFailureTest, IsReportedAsTheUsbError)
{
    const CommandFailureCase& c = GetParam();
    int handle = -1;
    const std::shared_ptr<SimAnalyzer> analyzer = OpenNeutralAnalyzer(c.deviceType, 12345678, &handle);
    c.inject(*analyzer);
    EXPECT_EQ(c.run(handle), vzStatusUsbError);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandFailureTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CommandFailureCase>& info) { return info.param.name; });

}  // namespace
