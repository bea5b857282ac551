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

namespace {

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

int IQReadStatus(int handle)
{
    if (vzConfigCenterSpan(handle, 100e6, 1e5) != vzStatusNoError) return 1;
    if (vzConfigIQ(handle, 4, 50e3) != vzStatusNoError) return 1;
    if (vzInitiate(handle, vzModeIQ) != vzStatusNoError) return 1;
    std::vector<float> samples(2 * 256);
    vzIQDataBlock block{};
    block.m_samples = samples.data();
    block.m_sampleCount = 256;
    return vzGetIQData(handle, &block);
}

std::vector<CommandFailureCase> Cases()
{
    return {
        {"FastSweepStepRange", 1, [](SimAnalyzer& a) { FailCommand(a, 'N', 1, true); },
         [](int h) { return SecondSweepStatus(h, 150.0123e6, 100e6, 10e3); }},
        {"MidrangeParkedLo", 1, [](SimAnalyzer& a) { FailCommand(a, 'N', 1, true); },
         [](int h) { return SecondSweepStatus(h, 50.0123e6, 2e6, 10e3); }},
        {"SlowSweepTuning", 1, [](SimAnalyzer& a) { FailCommand(a, 'L', -1, false); },
         [](int h) { return SecondSweepStatus(h, 70.05e6, 100e3, 1e3); }},
        {"IQTuning", 1, [](SimAnalyzer& a) { FailCommand(a, 'L', -1, false); }, IQReadStatus},
        {"AlternateReference", 3, [](SimAnalyzer& a) { FailCommand(a, 'C', 1, false); },
         [](int h) { return vzSetTimebase(h, vzTimebaseInternalAlt); }},
        {"StoredTimebaseFactor", 1, [](SimAnalyzer& a) { a.FailUserAreaWrites(true); },
         [](int h) { return static_cast<int>(vzAdjustTimebase(h, 1.0000025)); }},
    };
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
