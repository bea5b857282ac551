// The exports over the pseudo-terminal, through the shipped serial port: the handle table, ports
// opened for exclusive use and closed again, and what reaches the generator's state. Nothing here
// counts requests or injects a fault: a reply that the machine delays past the link's time-out
// makes the link repeat a request, which changes neither verdict (the tests of what the exports
// send, and of their faults, run over the in-process serial port).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "open_generator.h"
#include "serial_port.h"

namespace {

using wqtest::GeneratorRig;
using wqtest::OpenGenerator;
using wqtest::OpenOne;

// Only slot 0 is open, so handles 1 and 15 are in range but empty, while -1, 16, INT_MIN and
// INT_MAX fall outside the 16-slot table. Each call also passes arguments that would be refused on
// their own, such as a NaN carrier, null pointers and out-of-range trims. A status other than
// invalid-handle would therefore show that an export checked its arguments before its handle.
TEST(HandleTable, EveryExportRefusesABadHandleBeforeLookingAtItsArguments)
{
    GeneratorRig rig;
    auto& generator = rig.AddUncalibrated(1001);
    const int open = OpenOne();
    ASSERT_EQ(open, 0);
    // The open itself sends requests, so the log is cleared here and afterwards holds only what
    // the refused calls send.
    generator.ClearLog();

    const std::vector<std::pair<std::string, std::function<int(int)>>> exports = {
        {"wqCloseDevice", [](int h) { return wqCloseDevice(h); }},
        {"wqGetSerialNumber", [](int h) { return wqGetSerialNumber(h, nullptr); }},
        {"wqSetFrequencyAmplitude", [](int h) { return wqSetFrequencyAmplitude(h, NAN, 1e9); }},
        {"wqRFOff", [](int h) { return wqRFOff(h); }},
        {"wqSetCW", [](int h) { return wqSetCW(h); }},
        {"wqQueryPulse", [](int h) { return wqQueryPulse(h, nullptr, nullptr); }},
        {"wqQuerySymbolClockRate", [](int h) { return wqQuerySymbolClockRate(h, nullptr); }},
        {"wqQueryClockError", [](int h) { return wqQueryClockError(h, nullptr); }},
        {"wqSetIQNullValue", [](int h) { return wqSetIQNullValue(h, 1, 2); }},
        {"wqTrimIQ", [](int h) { return static_cast<int>(wqTrimIQ(h, INT_MAX, INT_MIN)); }},
        {"wqSetCalFlash", [](int h) { return static_cast<int>(wqSetCalFlash(h, 0, nullptr)); }},
        {"wqGetCalFlash", [](int h) { return static_cast<int>(wqGetCalFlash(h, 0, nullptr)); }},
        {"wqEraseCalFlash", [](int h) { return static_cast<int>(wqEraseCalFlash(h)); }},
    };
    for (const int handle : {-1, 16, 1, 15, INT_MIN, INT_MAX}) {
        for (const auto& [name, call] : exports)
            EXPECT_EQ(call(handle), wqStatusInvalidDeviceHandle) << name << " with handle " << handle;
    }
    EXPECT_TRUE(generator.Log().empty()) << "a refused handle reaches no generator";
}

// Each pointer argument is null in turn while the other arguments are valid, on the handle that
// the fixture opened.
TEST_F(OpenGenerator, NullPointers)
{
    double value = 0;
    int count = 0;
    int serials[16];
    EXPECT_EQ(wqGetDeviceList(nullptr, &count), wqStatusNullPointer);
    EXPECT_EQ(wqGetDeviceList(serials, nullptr), wqStatusNullPointer);
    EXPECT_EQ(wqOpenDevice(nullptr), wqStatusNullPointer);
    // A serial of -1 alone is refused as an invalid parameter, as the discovery tests show, so
    // this expects the null handle pointer to be checked first.
    EXPECT_EQ(wqOpenDeviceBySerial(nullptr, -1), wqStatusNullPointer);
    EXPECT_EQ(wqGetSerialNumber(h, nullptr), wqStatusNullPointer);
    EXPECT_EQ(wqQueryPulse(h, nullptr, &value), wqStatusNullPointer);
    EXPECT_EQ(wqQueryPulse(h, &value, nullptr), wqStatusNullPointer);
    EXPECT_EQ(wqQuerySymbolClockRate(h, nullptr), wqStatusNullPointer);
    EXPECT_EQ(wqQueryClockError(h, nullptr), wqStatusNullPointer);
    EXPECT_EQ(wqSetCalFlash(h, 0, nullptr), wqStatusNullPointer);
    EXPECT_EQ(wqGetCalFlash(h, 0, nullptr), wqStatusNullPointer);
}


// Seventeen generators compete for sixteen handle slots. The list also stops at sixteen entries,
// and serials[15] == 2015 shows that it follows the order of plugging.
TEST(OpenClose, SixteenSlotsThenTheSeventeenthPortIsClosedAgain)
{
    GeneratorRig rig;
    for (int k = 0; k < 17; ++k) rig.AddUncalibrated(2000 + k);

    int serials[16];
    int count = 0;
    EXPECT_EQ(wqGetDeviceList(serials, &count), wqStatusNoError);
    ASSERT_EQ(count, 16);
    EXPECT_EQ(serials[15], 2015);
    // Clears whatever the listing sent to the seventeenth generator, so its log later shows only
    // what the refused open sends.
    rig[16].ClearLog();
    EXPECT_EQ(rig[16].Log().size(), 0u);

    // Each open takes the next unopened generator in port order and the lowest free slot, so the
    // handles come out as 0 to 15.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(OpenOne(), k);
    // Preset to a valid-looking value so the test sees a refused open write -1 instead of leaving
    // it unchanged.
    int handle = 3;
    EXPECT_EQ(wqOpenDevice(&handle), wqStatusMaxDevicesOpen);
    EXPECT_EQ(handle, -1);
    EXPECT_TRUE(rig[16].Log().empty()) << "no device object is built without a slot";
    // The exports open ports for exclusive use, so this open can succeed only if the refused open
    // released the port.
    EXPECT_TRUE(SerialPort::Open(rig[16].SlavePath()).IsOpen()) << "the port was closed again";

    // Closing slot 9 leaves a gap in the middle of a full table. Opening serial 2016, the only
    // generator not yet open, must fill that gap.
    EXPECT_EQ(wqCloseDevice(9), wqStatusNoError);
    EXPECT_EQ(wqOpenDeviceBySerial(&handle, 2016), wqStatusNoError);
    EXPECT_EQ(handle, 9) << "the lowest empty slot";
}


TEST_F(OpenGenerator, NonFiniteCarrierOrLevelIsRefusedWithoutTraffic)
{
    generator.ClearLog();
    // Each non-finite value is tried as the carrier with a finite level and as the level with a
    // finite carrier.
    for (const double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        EXPECT_EQ(wqSetFrequencyAmplitude(h, bad, -10), wqStatusInvalidParameter);
        EXPECT_EQ(wqSetFrequencyAmplitude(h, 1e9, bad), wqStatusInvalidParameter);
    }
    EXPECT_TRUE(generator.Log().empty());
}

TEST(CarrierAndLevel, CalibratedTrimsFollowTheCarrierBand)
{
    GeneratorRig rig;
    wqsim::CalibrationContents contents = wqsim::NeutralCalibration(1001);
    // Band k holds trims k+1 and -3k, and each expected trim word is that entry times 16. For
    // example, 1 GHz is band 18, which gives 19 * 16 = 304 and -54 * 16 = -864.
    for (int k = 0; k < 48; ++k) {
        contents.trimA[static_cast<size_t>(k)] = static_cast<int16_t>(k + 1);
        contents.trimB[static_cast<size_t>(k)] = static_cast<int16_t>(-3 * k);
    }
    auto& generator = rig.Add(wqsim::BuildFlash(contents));
    const int h = OpenOne();
    const struct {
        double frequency;
        int band;
    } cases[] = {{100e6, 0}, {125e6, 1}, {1e9, 18}, {2.45e9, 47}, {2.55e9, 47}};
    for (const auto& c : cases) {
        EXPECT_EQ(wqSetFrequencyAmplitude(h, c.frequency, -10), wqStatusNoError);
        EXPECT_EQ(generator.Trims(), (std::array<int16_t, 2>{static_cast<int16_t>((c.band + 1) * 16),
                                                             static_cast<int16_t>(-3 * c.band * 16)}))
            << c.frequency;
    }
}


// Extreme but finite corrections (-327.68 dB) ask for a scale near 4e15: the 32-bit FM output
// words saturate instead of wrapping to the most negative value.
TEST(CalFlash, ExtremeCorrectionsSaturateTheFmOutputWords)
{
    GeneratorRig rig;
    wqsim::CalibrationContents contents = wqsim::NeutralCalibration(1001);
    for (auto& row : contents.levelCorrection) row.fill(-32768);
    auto& generator = rig.Add(wqsim::BuildFlash(contents));
    const int h = OpenOne();
    ASSERT_EQ(wqSetFrequencyAmplitude(h, 1e9, -30), wqStatusNoError);
    EXPECT_EQ(wqSetFM(h, 1000, 1e5, wqShapeSine), wqStatusNoError);
    for (const int reg : {50, 51, 52, 53}) EXPECT_EQ(generator.Register(reg), INT32_MAX) << "register " << reg;
    EXPECT_EQ(wqSetCW(h), wqStatusNoError);
    // CW's level word saturates at the int16 maximum under the same correction.
    EXPECT_EQ(generator.LevelWord(), 32767);
}

TEST(CalFlash, EraseClearsFlashAndCacheAndTheNominalModelTakesOver)
{
    GeneratorRig rig;
    wqsim::CalibrationContents contents = wqsim::NeutralCalibration(1001);
    contents.frequencyOffset.fill(5.0f);  // 5 dB more attenuation than nominal
    auto& generator = rig.Add(wqsim::BuildFlash(contents));
    const int h = OpenOne();
    ASSERT_EQ(wqSetFrequencyAmplitude(h, 1e9, -30), wqStatusNoError);
    // At 1 GHz and -30 dBm the nominal attenuator step is 40, so the 5 dB offset shows up as five
    // extra steps.
    EXPECT_EQ(generator.Carrier()->attenuator, 45);

    EXPECT_EQ(wqEraseCalFlash(h), wqStatusNoError);
    const auto flash = generator.Flash();
    // After the erase, every byte of the flash reads back as 0xFF.
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
    int serial = 0;
    EXPECT_EQ(wqGetSerialNumber(h, &serial), wqStatusNoError);
    // The cached image was cleared as well, so the serial now reads -1, as it does for a generator
    // with erased flash.
    EXPECT_EQ(serial, -1);
    ASSERT_EQ(wqSetFrequencyAmplitude(h, 1e9, -30), wqStatusNoError);
    // With no calibration left, the nominal step of 40 is back.
    EXPECT_EQ(generator.Carrier()->attenuator, 40);
    EXPECT_EQ(generator.ProtocolErrors(), 0) << "the guard word is the one the generator wants";
}

}  // namespace
