// Control of the instrument outside the measurements, against simulated analyzers: the reference
// selection, the timebase correction exports (C++ linkage), the factor stored in the command
// chip's user area, and the larger model's IF output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cal_test_support.h"
#include "sim_synth_model.h"

namespace {

// The one serial every test here opens.
constexpr int kSerial = 27182818;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// How far the IF output may lie from the frequency asked for: the planner's LO error.
constexpr double kLoToleranceHz = 1e3;
// Synthesizer path the IF output is expected to select.
constexpr uint8_t kIfOutputPath = 3;

// Bytes of each 'C' frame in send order, i.e. the reference-selection commands alone.
std::vector<std::vector<uint8_t>> ReferenceFrames(const SimAnalyzer& analyzer)
{
    std::vector<std::vector<uint8_t>> frames;
    for (const SimFrame& frame : analyzer.FramesOf('C')) {
        frames.push_back(frame.bytes);
    }
    return frames;
}

// Pads or trims the head to 8 bytes, then appends the factor's 8 bytes in host order. An empty
// head gives 8 zero bytes before the factor, and a head of 8 is kept as it is.
std::vector<uint8_t> UserAreaWith(const std::vector<uint8_t>& head, double factor)
{
    std::vector<uint8_t> area = head;
    area.resize(8);
    uint8_t bytes[8];
    std::memcpy(bytes, &factor, sizeof bytes);
    area.insert(area.end(), bytes, bytes + 8);
    return area;
}

// Reads the handle's current factor; a failed call is recorded by EXPECT, and the function then
// returns 0.0.
double Correction(int handle)
{
    double factor = 0.0;
    EXPECT_EQ(vzGetTimebaseCorrection(handle, &factor), vzStatusNoError);
    return factor;
}

class InstrumentControlTest : public CalibrationTest {
protected:
    // Adds a calibrated analyzer of the given type and opens it, then drops the open's frames so
    // tests see only frames sent by later calls.
    void Open(int deviceType)
    {
        m_analyzer = AddCalibratedAnalyzer(kSerial, deviceType);
        ASSERT_EQ(CalibrationTest::Open(kSerial, &m_handle), vzStatusNoError);
        m_analyzer->ClearFrames();
    }

    // Closes and reopens the same analyzer, so a test can check what the next open takes back;
    // frames are dropped again.
    void Reopen()
    {
        ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
        ASSERT_EQ(CalibrationTest::Open(kSerial, &m_handle), vzStatusNoError);
        m_analyzer->ClearFrames();
    }

    // Leaves a sweep running, so tests can check through Mode() whether a call stopped it.
    void StartSweep() const
    {
        ASSERT_EQ(vzConfigCenterSpan(m_handle, 200e6, 100e6), vzStatusNoError);
        ASSERT_EQ(vzConfigSweepCoupling(m_handle, 10e3, 10e3, false), vzStatusNoError);
        ASSERT_EQ(vzInitiate(m_handle, vzModeSweep), vzStatusNoError);
    }

    // Output frequency the instrument produces for an input at inputHz: the distance of its first
    // IF from the LO, negative when the spectrum arrives inverted (LO above the first IF, or below
    // it behind a fixed first LO above the input).
    [[nodiscard]] double OutputHz(double inputHz) const
    {
        const SimSynthState state = m_analyzer->Synth().State();
        const double firstIf = state.FirstIfHz(inputHz);
        const double lo = state.LoHz();
        const bool invertedByFirstLo = state.BandCode() == 2;
        const bool loAbove = lo > firstIf;
        // Example: with the first IF at 1100 MHz and the LO at 1000 MHz outside band 2, loAbove is
        // false, so the result is +100 MHz. With the LO at 1200 MHz the result is -100 MHz, and
        // band 2 flips both signs.
        return (loAbove != invertedByFirstLo ? -1.0 : 1.0) * std::fabs(firstIf - lo);
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
};

using Frames = std::vector<std::vector<uint8_t>>;

TEST_F(InstrumentControlTest, ExternalReferenceIsProbedUntilFoundThenKeptUntilClose)
{
    Open(1);
    // A factor other than 1 is set first, so the test can see whether finding the reference resets
    // it.
    ASSERT_EQ(vzSetTimebaseCorrection(m_handle, 1.000002), vzStatusNoError);
    EXPECT_EQ(vzSetTimebase(m_handle, vzTimebaseInternalAlt), vzStatusInvalidDevice);
    EXPECT_EQ(vzSetTimebase(m_handle, 5), vzStatusInvalidParameter);
    // A timebase the device type refuses and an unknown value 5 are both rejected before anything
    // is sent.
    EXPECT_TRUE(m_analyzer->Frames().empty());

    // No reference: each call probes again and the factor stays.
    EXPECT_EQ(vzSetTimebase(m_handle, vzTimebaseExternal), vzStatusExternalRefNotFound);
    EXPECT_EQ(vzSetTimebase(m_handle, vzTimebaseExternal), vzStatusExternalRefNotFound);
    // Each call while no reference is present sends one probe frame and changes nothing else.
    EXPECT_EQ(ReferenceFrames(*m_analyzer), (Frames{{'C', 0x02}, {'C', 0x02}}));
    EXPECT_EQ(Correction(m_handle), 1.000002);

    m_analyzer->Synth().SetExternalReferencePresent(true);
    m_analyzer->ClearFrames();
    EXPECT_EQ(vzSetTimebase(m_handle, vzTimebaseExternal), vzStatusNoError);
    EXPECT_EQ(m_analyzer->Frames().size(), 2u);
    EXPECT_EQ(ReferenceFrames(*m_analyzer), (Frames{{'C', 0x02}, {'C', 0x01}}));
    EXPECT_EQ(m_analyzer->Synth().State().reference, SimReference::External);
    // Selecting the external reference resets the factor to 1.0.
    EXPECT_EQ(Correction(m_handle), 1.0);

    // Chosen: every call returns 0 and sends nothing, but still stops the measurement.
    m_analyzer->ClearFrames();
    for (int timebase : {int{vzTimebaseExternal}, int{vzTimebaseInternalAlt}, 5}) {
        EXPECT_EQ(vzSetTimebase(m_handle, timebase), vzStatusNoError) << timebase;
    }
    EXPECT_TRUE(m_analyzer->Frames().empty());
    StartSweep();
    EXPECT_EQ(vzSetTimebase(m_handle, vzTimebaseExternal), vzStatusNoError);
    // Even a call that sends nothing stops a running sweep.
    EXPECT_EQ(g_deviceTable[m_handle].Mode(), vzModeIdle);

    Reopen();
    // Reopening forgets the choice: 5 is refused again, and the external reference is probed anew.
    EXPECT_EQ(vzSetTimebase(m_handle, 5), vzStatusInvalidParameter);
    EXPECT_EQ(vzSetTimebase(m_handle, vzTimebaseExternal), vzStatusNoError);
    EXPECT_EQ(ReferenceFrames(*m_analyzer), (Frames{{'C', 0x02}, {'C', 0x01}}));
}

struct ReferenceCase {
    std::string name;
    int deviceType;
    bool externalPresent;
    int timebase;
    int status;
    // Expected 'C' frames, in order.
    Frames sent;  // 'C' frames
};

TEST_F(InstrumentControlTest, ReferenceCommandsByDeviceType)
{
    const std::vector<ReferenceCase> cases = {
        {"type 2 external", 2, true, vzTimebaseExternal, vzStatusNoError, {{'C', 0x02}, {'C', 0x01}}},
        {"type 2 internal alternative", 2, true, vzTimebaseInternalAlt, vzStatusInvalidDevice, {}},
        {"type 3 external", 3, true, vzTimebaseExternal, vzStatusInvalidDevice, {}},
        {"type 3 internal alternative", 3, false, vzTimebaseInternalAlt, vzStatusNoError, {{'C', 0x01}}},
        {"type 4 external", 4, true, vzTimebaseExternal, vzStatusNoError, {{'C', 0x02}, {'C', 0x03}}},
        {"type 4 external absent", 4, false, vzTimebaseExternal, vzStatusExternalRefNotFound, {{'C', 0x02}}},
        {"type 4 internal alternative", 4, false, vzTimebaseInternalAlt, vzStatusNoError, {{'C', 0x01}}},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Open adds a fresh analyzer under the same serial for each case, so the bus is cleared
        // first.
        Bus().Reset();
        Open(c.deviceType);
        m_analyzer->Synth().SetExternalReferencePresent(c.externalPresent);
        EXPECT_EQ(vzSetTimebase(m_handle, c.timebase), c.status);
        EXPECT_EQ(ReferenceFrames(*m_analyzer), c.sent);
        // Once chosen, even a refused combination reports 0 and sends nothing.
        if (c.status == vzStatusNoError) {
            m_analyzer->ClearFrames();
            const int other = c.timebase == vzTimebaseExternal ? vzTimebaseInternalAlt : vzTimebaseExternal;
            EXPECT_EQ(vzSetTimebase(m_handle, other), vzStatusNoError);
            EXPECT_TRUE(m_analyzer->Frames().empty());
        }
        ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
    }
}

TEST_F(InstrumentControlTest, CorrectionExportsCheckHandleAndFactor)
{
    Open(2);
    double factor = 0.0;
    // Handles 8 and -1 are refused as invalid, while m_handle + 1 is a valid slot that simply is
    // not open.
    EXPECT_EQ(vzGetTimebaseCorrection(8, &factor), vzStatusInvalidDevice);
    EXPECT_EQ(vzGetTimebaseCorrection(-1, &factor), vzStatusInvalidDevice);
    EXPECT_EQ(vzGetTimebaseCorrection(m_handle + 1, &factor), vzStatusDeviceNotOpen);
    EXPECT_EQ(vzSetTimebaseCorrection(m_handle + 1, 1.0), vzStatusDeviceNotOpen);
    EXPECT_EQ(vzAdjustTimebase(9, 1.0), vzStatusInvalidDevice);
    EXPECT_EQ(vzGetTimebaseCorrection(m_handle, nullptr), vzStatusNullParameter);
    // An opened device starts with a factor of 1.0.
    EXPECT_EQ(Correction(m_handle), 1.0);

    EXPECT_EQ(vzSetTimebaseCorrection(m_handle, 0.9999985), vzStatusNoError);
    EXPECT_EQ(Correction(m_handle), 0.9999985);
    // The engines divide by the factor and turn the results into synthesizer integers; a factor
    // far from 1 tunes every step outside the band, and the sweep never delivers.
    for (double bad : {kNaN, kInf, -kInf, 0.0, -1.0, 1e-6, 0.998, 1.01, 1e6}) {
        EXPECT_EQ(vzSetTimebaseCorrection(m_handle, bad), vzStatusInvalidParameter) << bad;
    }
    EXPECT_EQ(Correction(m_handle), 0.9999985);
    // Refused factors keep the previous one, and setting a correction sends no frames.
    EXPECT_TRUE(m_analyzer->Frames().empty());
}

// Setting the factor, adjusting it and taking it back at the open accept the same band around 1.
TEST_F(InstrumentControlTest, CorrectionExportsShareOnePlausibilityBand)
{
    Open(2);
    for (double factor : {1e-6, 0.5, 0.9989, 0.9991, 1.0, 1.0009, 1.0011, 2.0}) {
        // The expected result is derived from the band: 0.9989 and 1.0011 lie 0.0011 from 1 and
        // are refused, while 0.9991 and 1.0009 lie 0.0009 away and are accepted. All three paths
        // must agree on every value.
        const int expected = std::fabs(factor - 1.0) < 1e-3 ? vzStatusNoError : vzStatusInvalidParameter;
        EXPECT_EQ(vzSetTimebaseCorrection(m_handle, factor), expected) << factor;
        EXPECT_EQ(vzAdjustTimebase(m_handle, factor), expected) << factor;
        const std::vector<uint8_t> area = UserAreaWith({}, factor);
        EXPECT_EQ(TimebaseFactorFromUserArea(area.data(), static_cast<uint32_t>(area.size())).has_value(),
                  expected == vzStatusNoError)
            << factor;
    }
}

TEST_F(InstrumentControlTest, AdjustedFactorIsStoredInTheUserAreaAndTakenAtTheNextOpen)
{
    const std::vector<uint8_t> head = {1, 2, 3, 4, 5, 6, 7, 8};
    m_analyzer = AddCalibratedAnalyzer(kSerial, 4);
    // Bytes 1 to 8 are the head the adjust must preserve. The NaN factor stored after them is
    // refused at the open, so the open keeps 1.0.
    m_analyzer->SetUserArea(UserAreaWith(head, kNaN));
    ASSERT_EQ(CalibrationTest::Open(kSerial, &m_handle), vzStatusNoError);
    EXPECT_EQ(Correction(m_handle), 1.0);

    // While a sweep runs: stored and applied, the sweep goes on.
    StartSweep();
    EXPECT_EQ(vzAdjustTimebase(m_handle, 1.0000025), vzStatusNoError);
    EXPECT_EQ(g_deviceTable[m_handle].Mode(), vzModeSweep);
    // The adjust rewrites only the factor bytes, leaving the head and the running sweep untouched.
    EXPECT_EQ(m_analyzer->UserArea(), UserAreaWith(head, 1.0000025));
    EXPECT_EQ(Correction(m_handle), 1.0000025);
    Reopen();
    EXPECT_EQ(Correction(m_handle), 1.0000025);

    // Factors the next open would not take back are refused and change nothing.
    for (double bad : {kNaN, kInf, -kInf, -1.0, -1e-300, 1.01, 0.998}) {
        EXPECT_EQ(vzAdjustTimebase(m_handle, bad), vzStatusInvalidParameter) << bad;
    }
    EXPECT_EQ(m_analyzer->UserArea(), UserAreaWith(head, 1.0000025));
    EXPECT_EQ(Correction(m_handle), 1.0000025);

    // 0 clears the stored factor and leaves the current one; the next open keeps the tables'.
    for (double zero : {0.0, -0.0}) {
        EXPECT_EQ(vzAdjustTimebase(m_handle, zero), vzStatusNoError);
        // Both zeros store the bytes of +0.0. The open then refuses that value, so after the next
        // reopen the factor falls back to 1.0.
        EXPECT_EQ(m_analyzer->UserArea(), UserAreaWith(head, 0.0));
        EXPECT_EQ(Correction(m_handle), 1.0000025);
    }
    Reopen();
    EXPECT_EQ(Correction(m_handle), 1.0);
}

TEST_F(InstrumentControlTest, ShortUserAreaReadWritesNothingButAppliesTheFactor)
{
    Open(2);
    const std::vector<uint8_t> before = UserAreaWith({9, 9, 9, 9, 9, 9, 9, 9}, 0.0);
    m_analyzer->SetUserArea(before);
    // Only 8 of the 16 bytes can be read: the area stays as it was, yet the new factor is still
    // applied.
    m_analyzer->LimitUserAreaReads(8);
    EXPECT_EQ(vzAdjustTimebase(m_handle, 0.9999990), vzStatusNoError);
    EXPECT_EQ(m_analyzer->UserArea(), before);
    EXPECT_EQ(Correction(m_handle), 0.9999990);
}

// Requested IF output settings and expected status, then the input, output, attenuation and gain
// the instrument should end up programmed with.
struct IfOutputCase {
    std::string name;
    int deviceType;
    double inputHz;
    double outputHz;
    int inputAtten;
    int outputGain;
    int status;
    double programmedInputHz;
    double programmedOutputHz;
    int programmedAtten;
    int programmedGain;
};

TEST_F(InstrumentControlTest, IfOutputClampsAndProgramsThePlanForTheBand)
{
    const std::vector<IfOutputCase> cases = {
        {"type 3: input, sign, attenuation and gain clamped", 3, 100e6, -36e6, 40, -3, vzStatusParameterClamped,
         125e6, 36e6, 30, 0},
        {"type 4: inverted output at 1 GHz kept", 4, 1e9, -63e6, 10, 20, vzStatusNoError, 1e9, -63e6, 10, 20},
        {"type 4: output frequency clamped to 61 MHz", 4, 2e9, 50e6, 0, 60, vzStatusParameterClamped, 2e9, 61e6, 0,
         60},
        {"type 3: output frequency clamped to -38 MHz", 3, 3e9, -40e6, 5, 7, vzStatusParameterClamped, 3e9, -38e6,
         5, 7},
        {"type 4: band 2 behind the fixed first LO", 4, 5e9, 63e6, 10, 10, vzStatusNoError, 5e9, 63e6, 10, 10},
        {"type 3: band 3", 3, 7e9, -36e6, 10, 10, vzStatusNoError, 7e9, -36e6, 10, 10},
        {"type 4: band 4", 4, 9e9, 63e6, 10, 10, vzStatusNoError, 9e9, 63e6, 10, 10},
        {"type 3: input clamped to 13 GHz", 3, 20e9, 36e6, 10, 10, vzStatusParameterClamped, 13e9, 36e6, 10, 10},
        {"type 4: inverted output from 201 MHz", 4, 201e6, -63e6, 0, 0, vzStatusNoError, 201e6, -63e6, 0, 0},
        {"type 4: not inverted below 201 MHz", 4, 200e6, -63e6, 0, 0, vzStatusParameterClamped, 200e6, 63e6, 0, 0},
    };
    int opened = 0;
    for (const IfOutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reopens only when the device type changes. Cases of the same type in a row share one
        // open; otherwise the old handle is closed and the bus reset first.
        if (opened != c.deviceType) {
            if (opened != 0) {
                ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
            }
            Bus().Reset();
            Open(c.deviceType);
            opened = c.deviceType;
        }
        EXPECT_EQ(vzConfigIFOutput(m_handle, c.inputHz, c.outputHz, c.inputAtten, c.outputGain), c.status);
        const SimSynthState state = m_analyzer->Synth().State();
        EXPECT_EQ(state.Path(), kIfOutputPath);
        EXPECT_TRUE(state.ifOutputOn);
        EXPECT_EQ(state.ifOutputInputAttenDb, c.programmedAtten);
        EXPECT_EQ(state.ifOutputGainDb, c.programmedGain);
        // The programmed output is checked through the synthesizer state, within the planner's 1
        // kHz LO error.
        EXPECT_NEAR(OutputHz(c.programmedInputHz), c.programmedOutputHz, kLoToleranceHz);
        EXPECT_EQ(state.protocolErrors, 0);
    }
}

TEST_F(InstrumentControlTest, IfOutputRepeatedEndsTheOldOneAndAbortEndsIt)
{
    Open(4);
    ASSERT_EQ(vzConfigIFOutput(m_handle, 1e9, 63e6, 0, 0), vzStatusNoError);
    // The first IF output sends no 'C' frame, since there is no old output to turn off.
    EXPECT_TRUE(m_analyzer->FramesOf('C').empty());
    m_analyzer->ClearFrames();
    ASSERT_EQ(vzConfigIFOutput(m_handle, 2e9, 63e6, 0, 0), vzStatusNoError);
    // The old output goes off first, 250 ms before the new plan goes out.
    const std::vector<SimFrame> frames = m_analyzer->Frames();
    ASSERT_GE(frames.size(), 2u);
    // The 250 ms gap is measured in virtual frame times; the turn-off is the only 'C' frame of the
    // second setup.
    EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{'C', 0x00}));
    EXPECT_GE(frames[1].timeMs - frames[0].timeMs, 250u);
    EXPECT_EQ(m_analyzer->FramesOf('C').size(), 1u);
    EXPECT_TRUE(m_analyzer->Synth().State().ifOutputOn);

    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    // The abort sends one more 'C' frame and turns the output off.
    ASSERT_EQ(m_analyzer->FramesOf('C').size(), 2u);
    EXPECT_FALSE(m_analyzer->Synth().State().ifOutputOn);
    // Off already: a further stop sends nothing.
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    EXPECT_EQ(m_analyzer->FramesOf('C').size(), 2u);
}

TEST_F(InstrumentControlTest, IfOutputRefusalsStopNothing)
{
    Open(2);
    StartSweep();
    // Type 2 has no IF output: the call is refused without stopping the sweep.
    EXPECT_EQ(vzConfigIFOutput(m_handle, 1e9, 36e6, 0, 0), vzStatusInvalidDevice);
    EXPECT_EQ(g_deviceTable[m_handle].Mode(), vzModeSweep);
    ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);

    Bus().Reset();
    Open(3);
    StartSweep();
    m_analyzer->ClearFrames();
    // NaN passes every clamp comparison; it must not reach the band and synthesizer arithmetic.
    for (double input : {kNaN, kInf, 1e9}) {
        for (double output : {kNaN, -kInf, 36e6}) {
            // Skips the one pair where both values are finite, so every call below has a NaN or
            // infinite argument.
            if (std::isfinite(input) && std::isfinite(output)) continue;
            EXPECT_EQ(vzConfigIFOutput(m_handle, input, output, 0, 0), vzStatusInvalidParameter);
        }
    }
    EXPECT_EQ(g_deviceTable[m_handle].Mode(), vzModeSweep);
    EXPECT_TRUE(m_analyzer->FramesOf('C').empty());
    // Handle 8 is invalid, and m_handle + 1 is a valid slot that is not open.
    EXPECT_EQ(vzConfigIFOutput(8, 1e9, 36e6, 0, 0), vzStatusInvalidDevice);
    EXPECT_EQ(vzConfigIFOutput(m_handle + 1, 1e9, 36e6, 0, 0), vzStatusDeviceNotOpen);
}

}  // namespace
