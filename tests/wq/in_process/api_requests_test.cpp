// What the exports send and how they take the generator's answers: open and close, carrier and
// level, CW, RF off, trims and the calibration flash, with refused, short and missing replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "open_generator.h"

namespace {

using wqsim::Fault;
using wqtest::GeneratorRig;
using wqtest::OpenGenerator;
using wqtest::OpenOne;

// The fixture's open sent 128 page reads, two for each of 64 pages. Request k asks for page k / 2,
// so byte 4 runs 0, 0, 1, 1, ..., 63, 63.
TEST_F(OpenGenerator, OpenReadsTheImageAndCloseSwitchesRfOff)
{
    const auto log = generator.Log();
    ASSERT_EQ(log.size(), 128u);
    for (size_t k = 0; k < log.size(); ++k) {
        EXPECT_EQ(log[k].Command(), 23);
        EXPECT_EQ(log[k].bytes[4], k / 2) << "request " << k;
    }
    // The outputs are preset to -1 so the test sees them written. A fresh open reports zero for
    // the pulse, the symbol clock rate and the clock error.
    double period = -1, width = -1, rate = -1, error = -1;
    EXPECT_EQ(wqQueryPulse(h, &period, &width), wqStatusNoError);
    EXPECT_EQ(wqQuerySymbolClockRate(h, &rate), wqStatusNoError);
    EXPECT_EQ(wqQueryClockError(h, &error), wqStatusNoError);
    EXPECT_EQ(period, 0.0);
    EXPECT_EQ(width, 0.0);
    EXPECT_EQ(rate, 0.0);
    EXPECT_EQ(error, 0.0);
    EXPECT_EQ(wqSetIQNullValue(h, 100, -100), wqStatusNoError);

    generator.ClearLog();
    EXPECT_EQ(wqCloseDevice(h), wqStatusNoError);
    // A close sends exactly one request, the RF off.
    EXPECT_EQ(generator.Commands(), std::vector<uint8_t>{2});
    EXPECT_EQ(wqCloseDevice(h), wqStatusInvalidDeviceHandle);
    // The slot and the port are both free again, so the next open gets handle 0.
    EXPECT_EQ(OpenOne(), 0) << "the port is free again and the handle is handed out again";
}

TEST_F(OpenGenerator, CarrierAndLevelClampTuneAndLeaveTheLevelWordAtZero)
{
    // Tuning spans 80 MHz to 2.55 GHz and the level spans -80 dBm to 13 dBm. A value outside
    // either range is clamped and the call reports setting-clamped; -80.5 dBm at 1.5 GHz is
    // clamped on the level alone.
    const struct {
        double frequency, dBm;
        int status;
        double tuned, level;
        int step;
    } cases[] = {
        {3e9, 20, wqStatusSettingClamped, 2.55e9, 13, 0},
        {1e9, -30, wqStatusNoError, 1e9, -30, 40},
        {5e7, -90, wqStatusSettingClamped, 80e6, -80, 47},
        {433.92e6, -12.5, wqStatusNoError, 433.92e6, -12.5, 23},
        {80e6, 13, wqStatusNoError, 80e6, 13, 0},
        {1.5e9, -80.5, wqStatusSettingClamped, 1.5e9, -80, 47},
    };
    for (const auto& c : cases) {
        generator.ClearLog();
        EXPECT_EQ(wqSetFrequencyAmplitude(h, c.frequency, c.dBm), c.status) << c.frequency;
        // Every call sends level 0, trims and carrier in that order, whether or not it clamps.
        EXPECT_EQ(generator.Commands(), (std::vector<uint8_t>{12, 16, 3})) << "level 0, trim, carrier";
        const auto carrier = generator.Carrier();
        ASSERT_TRUE(carrier);
        EXPECT_NEAR(carrier->FrequencyHz(), c.tuned, 1.0) << c.frequency;
        EXPECT_EQ(carrier->attenuator, c.step) << c.frequency;
        EXPECT_EQ(generator.LevelWord(), 0) << "no output until the level is sent";

        // Only CW sends the level word, so the output level can be measured only after it.
        EXPECT_EQ(wqSetCW(h), wqStatusNoError);
        EXPECT_NEAR(generator.OutputLevelDbm(), c.level, 0.08) << c.frequency << " Hz, " << c.dBm << " dBm";
    }
}

TEST_F(OpenGenerator, RefusedCarrierClosesTheHandle)
{
    // The generator refuses only the next carrier request.
    generator.InjectFault(3, Fault::Refuse, 1);
    generator.ClearLog();
    EXPECT_EQ(wqSetFrequencyAmplitude(h, 1e9, -10), wqStatusNoDeviceFound);
    // The refused carrier makes the call fail, and the export still switches RF off before it
    // closes the handle.
    EXPECT_EQ(generator.Commands(), (std::vector<uint8_t>{12, 16, 3, 2})) << "RF off on the way out";
    int serial = 0;
    EXPECT_EQ(wqGetSerialNumber(h, &serial), wqStatusInvalidDeviceHandle);
    EXPECT_EQ(wqSetCW(h), wqStatusInvalidDeviceHandle);
    // The freed slot is the lowest empty one, so the reopen gets back the same handle.
    EXPECT_EQ(OpenOne(), h) << "the port was released";
}

// Only the carrier decides the call's status, but trims that were not taken are sent again by the
// next call that plays, before it plays.
TEST_F(OpenGenerator, TuningTakenInPartIsSentAgainBeforeCw)
{
    for (const uint8_t missed : {uint8_t{12}, uint8_t{16}}) {
        SCOPED_TRACE(static_cast<int>(missed));
        // The level-0 or the trim request is refused once, and the carrier is answered, so the
        // call still succeeds.
        generator.InjectFault(missed, Fault::Refuse, 1);
        generator.ClearLog();
        EXPECT_EQ(wqSetFrequencyAmplitude(h, 1e9, -10), wqStatusNoError);
        EXPECT_EQ(generator.Commands(), (std::vector<uint8_t>{12, 16, 3}));
        generator.ClearLog();
        EXPECT_EQ(wqSetCW(h), wqStatusNoError);
        // The missed part is not sent alone: level 0, trims and carrier all go again, followed by
        // the level.
        EXPECT_EQ(generator.Commands(), (std::vector<uint8_t>{12, 16, 3, 12}));
        generator.ClearLog();
        EXPECT_EQ(wqSetCW(h), wqStatusNoError);
        EXPECT_EQ(generator.Commands(), (std::vector<uint8_t>{12})) << "a whole tuning is not sent again";
    }
}

// CW's 0 means that the carrier plays: the generator switches its output on only with a carrier
// command, so CW tunes first where the generator may not play the set carrier: right after an
// open (at the 1 GHz and -30 dBm an open starts from), after an RF off, also one after a setup.
TEST_F(OpenGenerator, CwRightAfterAnOpenOrAnRfOffTunesFirst)
{
    const struct {
        const char* name;
        std::function<void()> before;
        double frequency, dBm;
    } cases[] = {
        {"right after an open",
         [&] {
             ASSERT_EQ(wqCloseDevice(h), wqStatusNoError);
             h = OpenOne();
         },
         1e9, -30},
        {"after an RF off",
         [&] {
             ASSERT_EQ(wqSetFrequencyAmplitude(h, 433.92e6, -12.5), wqStatusNoError);
             ASSERT_EQ(wqSetCW(h), wqStatusNoError);
             ASSERT_EQ(wqRFOff(h), wqStatusNoError);
         },
         433.92e6, -12.5},
        {"after a setup and an RF off",
         [&] {
             // The carrier that CW tunes to in this case is still the 433.92 MHz and -12.5 dBm set
             // in the case before, because the cases run in order on one handle.
             ASSERT_EQ(wqSetAM(h, 1000, 50, wqShapeSine), wqStatusNoError);
             ASSERT_EQ(wqRFOff(h), wqStatusNoError);
         },
         433.92e6, -12.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.before());
        ASSERT_FALSE(generator.RfOn());
        // The carrier is refused once, so the CW that tunes first must fail and leave the output
        // off.
        generator.InjectFault(3, Fault::Refuse, 1);
        EXPECT_EQ(wqSetCW(h), wqStatusNoDeviceFound) << "no carrier, no CW";
        EXPECT_FALSE(generator.RfOn());

        // The setup runs again so that the second CW starts from the same state as the first.
        ASSERT_NO_FATAL_FAILURE(c.before());
        generator.ClearLog();
        EXPECT_EQ(wqSetCW(h), wqStatusNoError);
        EXPECT_EQ(generator.Commands(), (std::vector<uint8_t>{12, 16, 3, 12})) << "level 0, trims, carrier, level";
        EXPECT_TRUE(generator.RfOn());
        ASSERT_TRUE(generator.Carrier());
        EXPECT_NEAR(generator.Carrier()->FrequencyHz(), c.frequency, 1.0);
        // The same 0.08 dB tolerance as in the clamp table above.
        EXPECT_NEAR(generator.OutputLevelDbm(), c.dBm, 0.08);
    }

    // A setup after an RF off switches the output on again as well.
    ASSERT_EQ(wqRFOff(h), wqStatusNoError);
    EXPECT_EQ(wqSetAM(h, 1000, 50, wqShapeSine), wqStatusNoError);
    EXPECT_TRUE(generator.RfOn());
}

TEST_F(OpenGenerator, UnansweredLevelKeepsTheDeviceOpen)
{
    ASSERT_EQ(wqSetFrequencyAmplitude(h, 1e9, -10), wqStatusNoError);
    ASSERT_EQ(wqSetCW(h), wqStatusNoError);
    // A refused level and a level that gets no answer both fail the CW. Unlike a refused carrier,
    // neither closes the handle, so the CW after them plays again.
    generator.InjectFault(12, Fault::Refuse, 1);
    EXPECT_EQ(wqSetCW(h), wqStatusNoDeviceFound);
    generator.InjectFault(12, Fault::Silent, 3);
    EXPECT_EQ(wqSetCW(h), wqStatusNoDeviceFound);
    EXPECT_EQ(wqSetCW(h), wqStatusNoError);
}

TEST_F(OpenGenerator, RfOffAndTrimDoNotLookAtTheAnswers)
{
    ASSERT_EQ(wqSetFrequencyAmplitude(h, 1e9, 0), wqStatusNoError);
    EXPECT_TRUE(generator.RfOn());
    EXPECT_EQ(wqRFOff(h), wqStatusNoError);
    EXPECT_FALSE(generator.RfOn());

    generator.InjectFault(2, Fault::Refuse, 1);
    generator.InjectFault(16, Fault::Refuse, 1);
    // The RF off and the trim are both refused, yet both report success.
    EXPECT_EQ(wqRFOff(h), wqStatusNoError);
    EXPECT_EQ(wqTrimIQ(h, 5, -7), wqStatusNoError);

    const struct {
        int a, b;
        int16_t wordA, wordB;
    } cases[] = {{5, -7, 80, -112}, {2047, -2048, 32752, -32768}, {2048, -2049, 32767, -32768}, {INT_MAX, INT_MIN, 32767, -32768}};
    for (const auto& c : cases) {
        generator.ClearLog();
        EXPECT_EQ(wqTrimIQ(h, c.a, c.b), wqStatusNoError);
        // A trim sends level 0 and then the trims, with no carrier, so the level word stays 0.
        EXPECT_EQ(generator.Commands(), (std::vector<uint8_t>{12, 16}));
        EXPECT_EQ(generator.Trims(), (std::array<int16_t, 2>{c.wordA, c.wordB})) << c.a << ", " << c.b;
        EXPECT_EQ(generator.LevelWord(), 0);
    }
}

TEST_F(OpenGenerator, CalFlashWritesReachTheGeneratorButNotTheCache)
{
    uint8_t page[32] = {1, 0, 0, 0, 0x0D, 0x0A, 0x11, 0x13};  // valid flag 1, serial 0x13110A0D
    EXPECT_EQ(wqSetCalFlash(h, 0, page), wqStatusNoError);
    int serial = 0;
    EXPECT_EQ(wqGetSerialNumber(h, &serial), wqStatusNoError);
    EXPECT_EQ(serial, 1001) << "the cache is read once, at open";

    uint8_t read[32] = {};
    EXPECT_EQ(wqGetCalFlash(h, 0, read), wqStatusNoError);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 32), std::vector<uint8_t>(page, page + 32));

    generator.InjectFault(22, Fault::Refuse, 1);
    // Page 1 is written while the generator refuses the write.
    EXPECT_EQ(wqSetCalFlash(h, 1, page), wqStatusNoError) << "its answer is not looked at";

    EXPECT_EQ(wqCloseDevice(h), wqStatusNoError);
    const int again = OpenOne();
    EXPECT_EQ(wqGetSerialNumber(again, &serial), wqStatusNoError);
    // The reopen reads the image again and picks up the serial written to page 0.
    EXPECT_EQ(serial, 0x13110A0D);
}

TEST_F(OpenGenerator, UnansweredCalFlashReadIsAnError)
{
    generator.InjectFault(23, Fault::Silent, 3);
    uint8_t page[32];
    // The 0x77 fill shows that a failed read leaves the caller's buffer untouched.
    std::fill(std::begin(page), std::end(page), uint8_t{0x77});
    EXPECT_EQ(wqGetCalFlash(h, 2, page), wqStatusNoDeviceFound);
    EXPECT_TRUE(std::all_of(std::begin(page), std::end(page), [](uint8_t b) { return b == 0x77; }));
}

// A page of the image that gets no complete reply at open (here the one holding the 1 GHz
// frequency offset, with 5 dB in every entry) leaves the image uncalibrated: the nominal model
// sets level and FM output, not a NaN offset.
TEST(CalFlash, PartlyReadImageCountsAsUncalibrated)
{
    GeneratorRig rig;
    wqsim::CalibrationContents contents = wqsim::NeutralCalibration(1001);
    contents.frequencyOffset.fill(5.0f);
    auto& generator = rig.Add(wqsim::BuildFlash(contents));
    constexpr int kPage = 50;  // image bytes 1600..1631: offsets 14..21
    // Request k reads page k / 2, so 2 * kPage is the index of the first of the two reads of page
    // 50.
    generator.InjectFault(23, Fault::ShortReply, 6, 63, 2 * kPage);
    const int h = OpenOne();
    int serial = 0;
    EXPECT_EQ(wqGetSerialNumber(h, &serial), wqStatusNoError);
    EXPECT_EQ(serial, 1001) << "page 0 arrived";

    ASSERT_EQ(wqSetFrequencyAmplitude(h, 1e9, -30), wqStatusNoError);
    // The nominal step of 40, not the 45 that the 5 dB offset would give, and zero trims.
    EXPECT_EQ(generator.Carrier()->attenuator, 40);
    EXPECT_EQ(generator.Trims(), (std::array<int16_t, 2>{0, 0}));
    EXPECT_EQ(wqSetCW(h), wqStatusNoError);
    EXPECT_NEAR(generator.OutputLevelDbm(), -30, 0.01);

    EXPECT_EQ(wqSetFM(h, 1000, 1e5, wqShapeSine), wqStatusNoError);
    // Each FM output word holds 8192, the value from the nominal model.
    for (const int reg : {50, 51, 52, 53}) EXPECT_EQ(generator.Register(reg), 8192) << "register " << reg;
}

TEST_F(OpenGenerator, RefusedEraseKeepsTheCache)
{
    // The erase is refused once.
    generator.InjectFault(21, Fault::Refuse, 1);
    EXPECT_EQ(wqEraseCalFlash(h), wqStatusNullPointer);
    int serial = 0;
    EXPECT_EQ(wqGetSerialNumber(h, &serial), wqStatusNoError);
    // The cached serial and the generator's flash are both unchanged.
    EXPECT_EQ(serial, 1001);
    EXPECT_EQ(generator.Flash(), wqsim::UncalibratedFlash(1001));
}

}  // namespace
