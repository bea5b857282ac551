// The tracking-generator link on the simulated bus: discovery, calibration image and factor,
// the command words on the wire, attenuator choice and sweep lists.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "calibration/tg_cal_store.h"
#include "link/tg_interface.h"
#include "tg_test_support.h"
#include "vz_api.h"

namespace {

class TgInterfaceTest : public TgTest {
protected:
    // Attaches a fresh interface to `generator` with the folder store.
    bool Attach(TgInterface& tg) { return tg.Attach(m_store); }

    TgCalFolderStore m_store;
};

TEST_F(TgInterfaceTest, AttachFindsTheFirstGeneratorAndConfiguresItsLink)
{
    AddInterface("Quorvane A", "11111111A");
    auto generator = AddGenerator();
    AddGenerator("22222222");
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    EXPECT_TRUE(tg.IsAttached());
    EXPECT_EQ(tg.SerialNumber(), kTgSerial);
    const auto rates = Bus().CallsOf(SimOp::SetLinkRate);
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].arg0, 25000u);
    EXPECT_EQ(rates[0].serial, std::to_string(kTgSerial));
    const auto timeouts = Bus().CallsOf(SimOp::SetTimeouts);
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].arg0, 1000u);
    EXPECT_EQ(timeouts[0].arg1, 1000u);
    EXPECT_EQ(Bus().CallsOf(SimOp::SetLatency).at(0).arg0, 2u);

    // Attached once: a second attach reads nothing again.
    Bus().ClearCalls();
    EXPECT_TRUE(Attach(tg));
    EXPECT_TRUE(Bus().Calls().empty());
}

TEST_F(TgInterfaceTest, AttachFailsWithoutAGeneratorOrWhenItsOpenFails)
{
    AddInterface("QuorvaneX", "1");
    TgInterface absent;
    EXPECT_FALSE(Attach(absent));
    EXPECT_FALSE(absent.IsAttached());

    auto generator = AddGenerator();
    generator->FailNextOpens(0, 1);
    TgInterface failing;
    EXPECT_FALSE(Attach(failing));
    EXPECT_FALSE(failing.IsAttached());
    EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
}

TEST_F(TgInterfaceTest, CalibrationIsFetchedFromTheGeneratorAndStored)
{
    auto generator = AddGenerator();
    const auto image = tgfix::LinearLowBand().FrequencyWord(33268).Bytes();
    generator->SetMemory(image);
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    EXPECT_TRUE(tg.CalValid());
    EXPECT_EQ(generator->MemoryRequests(), 1024);
    EXPECT_EQ(ReadFileBytes(TgFile()), image);
    EXPECT_DOUBLE_EQ(tg.FreqFactor(), 1.0 + 500e-9);
    // Memory reads go without the command pause.
    const auto frames = generator->FramesOf('E');
    EXPECT_EQ(frames.front().timeMs, frames.back().timeMs);
}

TEST_F(TgInterfaceTest, CalibrationComesFromACompleteFileWithoutMemoryReads)
{
    const auto stored = tgfix::LinearLowBand().Model(2).Bytes();
    WriteFileBytes(TgFile(), stored);
    auto generator = AddGenerator();
    generator->SetMemory(tgfix::LinearLowBand().Bytes());
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    EXPECT_EQ(generator->MemoryRequests(), 0);
    EXPECT_TRUE(tg.HighBand());
    EXPECT_EQ(std::vector<uint8_t>(tg.CalImage(), tg.CalImage() + 4096), stored);
}

TEST_F(TgInterfaceTest, AShortFileIsReplacedByTheGeneratorsMemory)
{
    const auto memory = tgfix::LinearLowBand().Bytes();
    WriteFileBytes(TgFile(), std::vector<uint8_t>(4095, 0x11));
    auto generator = AddGenerator();
    generator->SetMemory(memory);
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    EXPECT_EQ(generator->MemoryRequests(), 1024);
    EXPECT_EQ(ReadFileBytes(TgFile()), memory);
}

TEST_F(TgInterfaceTest, AnEmptyMemoryIsNotValidAndWritesNoFile)
{
    auto generator = AddGenerator();
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    EXPECT_FALSE(tg.CalValid());
    EXPECT_FALSE(std::filesystem::exists(TgFile()));
    EXPECT_EQ(tg.SelectAttenuation(1e9, -12.5, -1), 7);
}

// A word whose reply is lost once is asked again; lost twice, the image is refused as a whole.
// A reply that comes late must not shift the words after it.
TEST_F(TgInterfaceTest, MemoryReadsRetryOnceAndNeverShiftWords)
{
    const auto memory = tgfix::LinearLowBand().Bytes();
    struct Case {
        const char* name;
        int drops;
        bool late;
        bool valid;
    };
    for (const Case& c : {Case{"one lost reply", 1, false, true}, Case{"two lost replies", 2, false, false},
                          Case{"late reply", 0, true, true}}) {
        SCOPED_TRACE(c.name);
        SimUsbBus::Instance().Reset();
        std::filesystem::remove(TgFile());
        auto generator = AddGenerator();
        generator->SetMemory(memory);
        if (c.drops > 0) generator->DropMemoryReplies(0x400, c.drops);
        if (c.late) generator->DelayMemoryReply(0x400);
        TgInterface tg;
        ASSERT_TRUE(Attach(tg));
        EXPECT_EQ(tg.CalValid(), c.valid);
        EXPECT_EQ(std::filesystem::exists(TgFile()), c.valid);
        if (c.valid) {
            EXPECT_EQ(std::vector<uint8_t>(tg.CalImage(), tg.CalImage() + 4096), memory);
        }
    }
}

TEST_F(TgInterfaceTest, FrequencyFactorFromImageAndUserArea)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        uint16_t word;
        double userArea;  // 0: the area holds a zero double
        int userAreaBytes;
        double factor;
    };
    const Case cases[] = {
        {28767, 0.0, 8, 1.0},
        {36769, 0.0, 8, 1.0},
        {28768, 0.0, 8, 1.0 - 4e-6},
        {33268, 1.0000002, 8, 1.0000002},
        {33268, 1.0000002, 7, 1.0 + 5e-7},
        {33268, nan, 8, 1.0 + 5e-7},
        {33268, 2.0, 8, 1.0 + 5e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "word " << c.word << " user " << c.userArea << " bytes " << c.userAreaBytes);
        SimUsbBus::Instance().Reset();
        std::filesystem::remove(TgFile());
        auto generator = AddGenerator();
        generator->SetMemory(tgfix::LinearLowBand().FrequencyWord(c.word).Bytes());
        generator->SetUserAreaFactor(c.userArea);
        generator->LimitUserAreaReads(c.userAreaBytes);
        TgInterface tg;
        ASSERT_TRUE(Attach(tg));
        EXPECT_DOUBLE_EQ(tg.FreqFactor(), c.factor);
    }
}

TEST_F(TgInterfaceTest, AUserAreaFactorAppliesWithoutAValidImage)
{
    auto generator = AddGenerator();
    generator->SetUserAreaFactor(1.00001);
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    EXPECT_FALSE(tg.CalValid());
    EXPECT_DOUBLE_EQ(tg.FreqFactor(), 1.00001);
}

// 'F' and 'A' of SetOutput for a table of settings, on an uncalibrated low-band generator.
TEST_F(TgInterfaceTest, SetOutputWords)
{
    auto generator = AddGenerator();
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double freq, ampl;
        uint32_t word;
        int code;
        int status;
        double lastFreq, lastAmpl;
    };
    const Case cases[] = {
        {1e9, -30.0, 100000000, 25, 0, 1e9, -30.0},
        {1e9, -10.0, 100000000, 5, 0, 1e9, -10.0},
        {123456785.0, -12.5, 12345679, 7, 0, 123456785.0, -12.5},
        {20e9, 0.0, 440000000, 5, 3, 4.4e9, -10.0},
        {1.0, -40.0, 1, 25, 3, 10.0, -30.0},
        {nan, nan, 1, 25, 3, 10.0, -30.0},
        {std::numeric_limits<double>::infinity(), -20.0, 440000000, 15, 3, 4.4e9, -20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz " << c.ampl << " dBm");
        generator->ClearFrames();
        EXPECT_EQ(tg.SetOutput(c.freq, c.ampl), c.status);
        const auto frames = generator->Frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].Letter(), 'F');
        EXPECT_EQ(FrameWord32(frames[0]), c.word);
        EXPECT_EQ(frames[1].bytes, (std::vector<uint8_t>{'A', static_cast<uint8_t>(c.code)}));
        EXPECT_GE(frames[1].timeMs - frames[0].timeMs, 6u);
        EXPECT_DOUBLE_EQ(tg.LastFreq(), c.lastFreq);
        EXPECT_DOUBLE_EQ(tg.LastAmpl(), c.lastAmpl);
    }
    EXPECT_EQ(generator->FrameErrors(), 0);
}

TEST_F(TgInterfaceTest, FrequencyWordsUseTheFactorUnlessOnAnExternalReference)
{
    auto generator = AddGenerator();
    generator->SetMemory(tgfix::LinearLowBand().FrequencyWord(33268).Bytes());
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    generator->ClearFrames();
    EXPECT_EQ(tg.SetFrequency(1e9), kD2xxOk);
    ASSERT_EQ(tg.SetReference(TgInterface::kReferenceExternal), 0);
    EXPECT_EQ(tg.SetFrequency(1e9), kD2xxOk);
    const auto frames = generator->FramesOf('F');
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(FrameWord32(frames[0]), 100000050u);
    EXPECT_EQ(frames[1].bytes, (std::vector<uint8_t>{'F', 0x00, 0xE1, 0xF5, 0x05}));
    // A low-band generator hears nothing of the reference.
    EXPECT_TRUE(generator->FramesOf('R').empty());
}

TEST_F(TgInterfaceTest, ConfigureSweepTruncatesWithoutTheFactor)
{
    auto generator = AddGenerator();
    generator->SetMemory(tgfix::LinearLowBand().FrequencyWord(36768).Bytes());
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    generator->ClearFrames();
    EXPECT_EQ(tg.ConfigureSweep(1000005.9, 99.99, 201), kD2xxOk);
    const auto frames = generator->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].Letter(), 'S');
    EXPECT_EQ(FrameWord32(frames[0]), 100000u);
    EXPECT_EQ(frames[1].Letter(), 'T');
    EXPECT_EQ(FrameWord32(frames[1]), 9u);
    EXPECT_EQ(frames[2].bytes, (std::vector<uint8_t>{'G', 0xC9, 0x00}));
}

TEST_F(TgInterfaceTest, ReferenceSelection)
{
    struct Case {
        bool highBand;
        int reference;
        int status;
        std::vector<uint8_t> sent;  // empty: nothing
        bool external;
    };
    const Case cases[] = {
        {false, 0, 0, {}, false}, {false, 1, 0, {}, true},           {false, 2, -4, {}, false},
        {true, 0, 0, {'R', 0x00}, false}, {true, 1, 0, {'R', 0x02}, true}, {true, 2, 0, {'R', 0x01}, false},
        {true, 3, -4, {}, false}, {true, -1, -4, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "high " << c.highBand << " reference " << c.reference);
        SimUsbBus::Instance().Reset();
        std::filesystem::remove(TgFile());
        auto generator = AddGenerator();
        generator->SetMemory(tgfix::LinearLowBand().Model(c.highBand ? 2 : 1).Bytes());
        TgInterface tg;
        EXPECT_EQ(tg.SetReference(c.reference), -10);
        ASSERT_TRUE(Attach(tg));
        generator->ClearFrames();
        EXPECT_EQ(tg.SetReference(c.reference), c.status);
        const auto frames = generator->Frames();
        if (c.sent.empty()) {
            EXPECT_TRUE(frames.empty());
        } else {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].bytes, c.sent);
        }
        EXPECT_EQ(tg.ExternalReference(), c.external);
    }
}

TEST_F(TgInterfaceTest, DetachSwitchesTheOutputDownAndCloses)
{
    for (const bool highBand : {false, true}) {
        SimUsbBus::Instance().Reset();
        std::filesystem::remove(TgFile());
        auto generator = AddGenerator();
        generator->SetMemory(tgfix::LinearLowBand().Model(highBand ? 2 : 0).Bytes());
        {
            TgInterface tg;
            ASSERT_TRUE(Attach(tg));
            EXPECT_EQ(tg.SetOutput(1e9, -20.0), 0);
            generator->ClearFrames();
        }
        const auto frames = generator->Frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{'F', 0, 0, 0, 0}));
        EXPECT_EQ(frames[1].bytes, (std::vector<uint8_t>{'A', static_cast<uint8_t>(highBand ? 0x3C : 0x1E)}));
        EXPECT_EQ(Bus().OpenInterfaceCount(), 0);
    }
}

// A generator unplugged while attached: whichever command meets it first reports the failure, the
// generator counts as detached from then on (the last output values stay those it last took), and
// an attach finds it again once it is back.
TEST_F(TgInterfaceTest, ACommandToAnUnpluggedGeneratorFailsAndDetachesIt)
{
    struct Case {
        const char* name;
        std::function<bool(TgInterface&)> reportsFailure;
    };
    const Case cases[] = {
        {"output", [](TgInterface& tg) { return tg.SetOutput(2e9, -15.0) == vzStatusUsbError; }},
        {"frequency", [](TgInterface& tg) { return tg.SetFrequency(2e9) != kD2xxOk; }},
        {"reference",
         [](TgInterface& tg) { return tg.SetReference(TgInterface::kReferenceExternal) == vzStatusUsbError; }},
        {"sweep", [](TgInterface& tg) { return tg.ConfigureSweep(1e9, 1e6, 101) != kD2xxOk; }},
        {"list",
         [](TgInterface& tg) { return tg.BuildList(0, -30.0, 1e9, 1e6, 101) == 0 && tg.UploadList(0) != kD2xxOk; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimUsbBus::Instance().Reset();
        std::filesystem::remove(TgFile());
        auto generator = AddGenerator();
        generator->SetMemory(tgfix::LinearLowBand().Model(2).Bytes());
        TgInterface tg;
        ASSERT_TRUE(Attach(tg));
        ASSERT_EQ(tg.SetOutput(1e9, -20.0), vzStatusNoError);
        generator->Unplug();
        EXPECT_TRUE(c.reportsFailure(tg));
        EXPECT_FALSE(tg.IsAttached());
        EXPECT_EQ(tg.SetOutput(2e9, -15.0), vzStatusTgNotFound);
        EXPECT_EQ(tg.SetReference(TgInterface::kReferenceInternal), vzStatusTgNotFound);
        EXPECT_DOUBLE_EQ(tg.LastFreq(), 1e9);
        EXPECT_DOUBLE_EQ(tg.LastAmpl(), -20.0);
        generator->Replug();
        ASSERT_TRUE(Attach(tg));
        EXPECT_EQ(tg.SetOutput(2e9, -15.0), vzStatusNoError);
        EXPECT_DOUBLE_EQ(generator->FrequencyHz(), 2e9);
        EXPECT_EQ(Bus().OpenInterfaceCount(), 1);
    }
}

// A generator found again after the one before was gone (here another one, whose memory holds
// nothing) reports and applies nothing of its predecessor: no output values, no reference, no
// band, no factor.
TEST_F(TgInterfaceTest, AGeneratorAttachedAgainStartsAfresh)
{
    auto first = AddGenerator();
    first->SetMemory(tgfix::LinearLowBand().Model(2).FrequencyWord(33268).Bytes());
    TgInterface tg;
    ASSERT_TRUE(Attach(tg));
    ASSERT_TRUE(tg.HighBand());
    ASSERT_EQ(tg.SetReference(TgInterface::kReferenceExternal), vzStatusNoError);
    ASSERT_EQ(tg.SetOutput(6e9, -20.0), vzStatusNoError);
    first->Unplug();
    ASSERT_EQ(tg.SetOutput(6e9, -15.0), vzStatusUsbError);

    auto second = AddGenerator("22222222");
    ASSERT_TRUE(Attach(tg));
    EXPECT_EQ(tg.SerialNumber(), 22222222);
    EXPECT_FALSE(tg.CalValid());
    EXPECT_FALSE(tg.HighBand());
    EXPECT_FALSE(tg.ExternalReference());
    EXPECT_DOUBLE_EQ(tg.FreqFactor(), 1.0);
    EXPECT_EQ(tg.LastFreq(), 0.0);
    EXPECT_EQ(tg.LastAmpl(), 0.0);
    // A low-band generator: 6 GHz is beyond its range.
    EXPECT_EQ(tg.SetOutput(6e9, -20.0), vzStatusParameterClamped);
    EXPECT_DOUBLE_EQ(second->FrequencyHz(), 4.4e9);
}

class TgAttenuationTest : public TgInterfaceTest {
protected:
    void Load(const tgfix::Image& image)
    {
        auto generator = AddGenerator();
        generator->SetMemory(image.Bytes());
        ASSERT_TRUE(Attach(m_tg));
        ASSERT_TRUE(m_tg.CalValid());
    }
    TgInterface m_tg;
};

TEST_F(TgAttenuationTest, LowBandScoresPreferThePreviousCodeAndTheLowerOnATie)
{
    Load(tgfix::LinearLowBand());
    struct Case {
        double freq, ampl;
        int previous;
        int code;
    };
    const Case cases[] = {
        {10e6, -20.0, -1, 15},
        {10e6, -20.6, -1, 16},   // scores 0.6 and 0.4
        {10e6, -20.6, 15, 15},   // 0.6 - 0.7 beats 0.4
        {10e6, -20.5, -1, 15},   // a tie
        {10e6, -40.0, -1, 31},
        {10e6, 0.0, -1, 0},
        // From 28 MHz the maximum drops by 0.7 - f x 1e-10 dB: -5.6 dBm at 1 GHz.
        {1e9, -20.6, -1, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz " << c.ampl << " dBm previous " << c.previous);
        EXPECT_EQ(m_tg.SelectAttenuation(c.freq, c.ampl, c.previous), c.code);
    }
}

// Codes 2 and 3 lie equally far from the wanted level once their steps are summed in the table's
// 0.01 dB units; adding the steps as decibels one by one would split the tie by a rounding step.
TEST_F(TgAttenuationTest, LowBandTieOfSummedStepsKeepsTheLowerCode)
{
    tgfix::Image image;
    image.Put16(0x44 + 2 * 9, static_cast<uint16_t>(-500));  // 10 MHz: -5 dBm at code 0
    image.LowBandStep(0, -272).LowBandStep(1, -522);
    auto generator = AddGenerator();
    generator->SetMemory(image.Bytes());
    ASSERT_TRUE(Attach(m_tg));
    // -11.58 dBm: code 2 reads -10.22, code 3 reads -12.94, both 1.36 dB away.
    EXPECT_EQ(m_tg.SelectAttenuation(10e6, -11.58, -1), 2);
    generator->ClearFrames();
    EXPECT_EQ(m_tg.SetOutput(10e6, -11.58), 0);
    EXPECT_EQ(generator->Code(), 2);
}

// Beyond the low band's 4.4 GHz (a wide sweep on the larger analyzer) the tables are read as at
// 4.4 GHz, never past the image.
TEST_F(TgAttenuationTest, LowBandFrequenciesBeyondTheRangeReadTheLastEntries)
{
    tgfix::Image image = tgfix::LinearLowBand();
    // Last level entry (4.4 GHz) 3 dB lower than the rest.
    image.Put16(0x24C + 2 * 220, static_cast<uint16_t>(-800));
    Load(image);
    const int atEdge = m_tg.SelectAttenuation(4.4e9, -20.0, -1);
    EXPECT_EQ(atEdge, 12);
    for (const double f : {4.41e9, 6e9, 13e9, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(m_tg.SelectAttenuation(f, -20.0, -1), atEdge) << f;
    }
    EXPECT_EQ(m_tg.SelectAttenuation(std::numeric_limits<double>::quiet_NaN(), -20.0, -1), 15);
}

TEST_F(TgAttenuationTest, HighBandInterpolatesAndAppliesCodeCorrections)
{
    tgfix::Image image;
    image.Model(2).HighBandLevels(50).HighBandCorrections(128);  // -5 dB, corrections 0
    image.HighBandLevel(0x96 + 46, 60);                          // 1.01 GHz: -6 dB
    Load(image);
    struct Case {
        double freq, ampl;
        int previous;
        int code;
    };
    // P[k] = V + 8 - 0.5 k, V = level - 0.7 between 16 MHz and 2.2 GHz.
    const Case cases[] = {
        {1.0e9, -20.0, -1, 45},    // V -5.7: 45 reads -20.2
        {1.005e9, -20.0, -1, 44},  // halfway to -6: V -6.2, 44 reads -20.2
        {1.005e9, -20.0, 43, 43},  // 43 reads -19.7: 0.3 - 0.7 wins
        {10e6, -20.0, -1, 46},     // no offset below 16 MHz: V -5, 46 reads -20
        {200e3, -20.0, -1, 46},    // extrapolated, +0.2: V -4.8, 46 reads -19.8
        {13e9, -20.0, -1, 45},     // held to 12.4 GHz: -0.7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz " << c.ampl << " dBm previous " << c.previous);
        EXPECT_EQ(m_tg.SelectAttenuation(c.freq, c.ampl, c.previous), c.code);
    }
}

TEST_F(TgAttenuationTest, HighBandCodeCorrectionsByCodeGroup)
{
    tgfix::Image image;
    image.Model(2).HighBandLevels(50).HighBandCorrections(128);
    // Band of 1 GHz: c_3 = +1 dB (codes 8 to 15, and the ramp of 16 to 23 from 0).
    image.HighBandLevel(0x57C + 16 * 10 + 3, 128 + 50);
    Load(image);
    // V = -5.7; code 15 reads -5.7 + 8 - 7.5 + 1 = -4.2; code 16 reads -5.7 + 8 - 8 + 0 = -5.7.
    EXPECT_EQ(m_tg.SelectAttenuation(1e9, -4.2, -1), 15);
    EXPECT_EQ(m_tg.SelectAttenuation(1e9, -5.7, -1), 16);
}

TEST_F(TgAttenuationTest, UncalibratedCodesIgnoreTheFrequency)
{
    auto generator = AddGenerator();
    ASSERT_TRUE(Attach(m_tg));
    for (const double f : {10.0, 1e9, 13e9}) {
        EXPECT_EQ(m_tg.SelectAttenuation(f, -10.0, -1), 5);
        EXPECT_EQ(m_tg.SelectAttenuation(f, -30.0, 3), 25);
    }
}

TEST_F(TgAttenuationTest, ListsOfEqualCodesAreOneRunAPointLonger)
{
    Load(tgfix::LinearLowBand());
    ASSERT_EQ(m_tg.BuildList(0, -20.0, 1e6, 100e3, 100), 0);
    EXPECT_EQ(m_tg.RunCount(0), 1);
    EXPECT_EQ(m_tg.RunLength(0, 0), 101);
    EXPECT_EQ(m_tg.RunCode(0, 0), 15);
    EXPECT_EQ(m_tg.ListPoints(0), 100);
}

// Maxima alternating by 2 dB every 10 MHz from 2.2 GHz: the code changes at every point.
TEST_F(TgAttenuationTest, ListsCapAt64Runs)
{
    tgfix::Image image = tgfix::LinearLowBand();
    for (std::size_t i = 0; i < 222; i += 2) image.Put16(0x24C + 2 * i, static_cast<uint16_t>(-300));
    Load(image);
    const int points = 80;
    ASSERT_EQ(m_tg.BuildList(1, -20.0, 2.2e9, 10e6, points), 0);
    EXPECT_EQ(m_tg.RunCount(1), 64);
    int total = 0;
    for (int r = 0; r < 63; ++r) {
        EXPECT_EQ(m_tg.RunLength(1, r), 1) << r;
        EXPECT_EQ(m_tg.RunCode(1, r), r % 2 == 0 ? 17 : 15) << r;
        total += m_tg.RunLength(1, r);
    }
    total += m_tg.RunLength(1, 63);
    EXPECT_EQ(total, points + 1);
    // The last run takes the last point's code.
    EXPECT_EQ(m_tg.RunCode(1, 63), 15);
    // Refusals leave the list alone.
    EXPECT_EQ(m_tg.BuildList(1, -20.0, 1e6, 1e6, 0), -1);
    EXPECT_EQ(m_tg.BuildList(2, -20.0, 1e6, 1e6, 10), -1);
    EXPECT_EQ(m_tg.RunCount(1), 64);
}

TEST_F(TgAttenuationTest, UploadSendsRunLengthsMostSignificantFirst)
{
    Load(tgfix::LinearLowBand());
    // 299 points at one frequency: one run of 300.
    ASSERT_EQ(m_tg.BuildList(0, -20.0, 1e6, 0.0, 299), 0);
    EXPECT_EQ(m_tg.RunLength(0, 0), 300);
    Bus().ClearCalls();
    EXPECT_EQ(m_tg.UploadList(0), kD2xxOk);
    const auto writes = Bus().CallsOf(SimOp::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{'L', 0x00, 0x0F, 0x01, 0x2C, 0xC0}));
}

}  // namespace
