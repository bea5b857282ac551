/*
 * Exercises UsbLink's single-value queries, calibration writes and calibration-memory reads
 * against a simulated analyzer on a simulated bus. Each test opens a link through the fixture and
 * sets what the simulated monitors or calibration memory will report. It may then cut replies
 * short or drop them. It checks both the decoded value and the exact command frames the analyzer
 * recorded, often with their virtual timestamps. Tests that loop over cases close the link and
 * reset the bus between them, so each case opens a freshly added analyzer.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "cal_fixture_writer.h"
#include "sim_bus_fixture.h"
#include "sim_cal_memory.h"
#include "sim_monitors.h"

namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

class UsbLinkQueries : public SimBusTest {
protected:
    // A link open on a fresh simulated analyzer, configured as device type `type`.
    void OpenLink(int type, bool diagnostics, char model = '1')
    {
        // The serial and the trailing '0' are fixed; only the model character varies, and these
        // tests pair model '2' with type 2 and model '3' with types 3 and 4.
        m_analyzer = AddAnalyzer("12345678", model, '0');
        // An ASSERT inside a void helper returns only from the helper, so a caller keeps running
        // after a failed open, though the test is marked failed.
        ASSERT_EQ(OpenFirstAnalyzer(m_link), 1);
        m_link.ConfigureForDevice(type, diagnostics);
        // Frames sent while opening and configuring are cleared, so frame counts and indexes in
        // the tests start at the test's own first command.
        m_analyzer->ClearFrames();
    }
    void TearDown() override
    {
        // The link is closed before the base fixture's teardown runs.
        m_link.Close();
        SimBusTest::TearDown();
    }
    std::vector<Bytes> FrameBytes(uint8_t letter) const
    {
        std::vector<Bytes> out;
        // Keeps only the raw bytes of frames whose first byte is `letter`, in the order sent,
        // dropping the timestamps.
        for (const SimFrame& frame : m_analyzer->FramesOf(letter)) {
            out.push_back(frame.bytes);
        }
        return out;
    }

    UsbLink m_link;
    std::shared_ptr<SimAnalyzer> m_analyzer;
};

TEST_F(UsbLinkQueries, TemperatureIsASigned13BitReadingInSixteenths)
{
    OpenLink(2, false, '2');
    struct Case {
        double celsius;
        uint8_t highBits;
        int replyBytes;
        float expected;
    };
    // 255.9375 is 4095 / 16, the largest positive signed 13-bit value in sixteenths. The 1.0 case
    // sets 0xE0 in the bits above the reading and still expects 1.0. With one reply byte the
    // result is 16.0 and with none it is 0.0.
    const Case cases[] = {
        {255.9375, 0, -1, 255.9375f}, {-1.0, 0, -1, -1.0f},   {1.0, 0xE0, -1, 1.0f}, {-20.0, 0, -1, -20.0f},
        {45.0, 0, -1, 45.0f},         {25.0, 0, 1, 16.0f},    {25.0, 0, 0, 0.0f},
    };
    for (const Case& entry : cases) {
        m_analyzer->Monitors().SetTemperature(entry.celsius, entry.highBits);
        m_analyzer->Monitors().LimitReply(SimQuery::Temperature, entry.replyBytes);
        EXPECT_EQ(m_link.ReadTemperature(), entry.expected) << entry.celsius << " with " << entry.replyBytes;
    }
    // Every case, short replies included, sends exactly one query, and the query is the two bytes
    // 'K', 0x00.
    EXPECT_EQ(FrameBytes('K').size(), std::size(cases));
    EXPECT_EQ(FrameBytes('K').front(), (Bytes{'K', 0x00}));
}

TEST_F(UsbLinkQueries, TemperatureOfType1IsZeroWithoutAQuery)
{
    OpenLink(1, false);
    m_analyzer->Monitors().SetTemperature(40.0);
    // Type 1 returns 0 and puts no 'K' frame on the bus, even though the simulated monitor holds
    // 40 degrees.
    EXPECT_EQ(m_link.ReadTemperature(), 0.0f);
    EXPECT_TRUE(m_analyzer->FramesOf('K').empty());
}

TEST_F(UsbLinkQueries, SupplyVoltageJudgedByTheBytesReceived)
{
    struct Case {
        int type;
        bool diagnostics;
        int replyBytes;
        float expected;
        Bytes command;  // empty: nothing sent
    };
    // The raw supply word is 0x0180 in every case and a full reply decodes to 2.475 V. A short or
    // empty reply falls back to 5.0 V, as does type 2 without diagnostics, which sends nothing.
    // Type 2 asks with 'U', 0x00 and type 4 with 'R', 'u'.
    const Case cases[] = {
        {2, true, -1, 2.475f, {'U', 0x00}}, {4, true, -1, 2.475f, {'R', 'u'}}, {4, true, 1, 5.0f, {'R', 'u'}},
        {2, true, 0, 5.0f, {'U', 0x00}},    {2, false, -1, 5.0f, {}},
    };
    for (const Case& entry : cases) {
        OpenLink(entry.type, entry.diagnostics, entry.type == 4 ? '3' : '2');
        m_analyzer->Monitors().SetSupplyRaw(0x0180);
        m_analyzer->Monitors().LimitReply(SimQuery::Supply, entry.replyBytes);
        EXPECT_NEAR(m_link.ReadSupplyVoltage(), entry.expected, 1e-6) << entry.type << " " << entry.replyBytes;
        std::vector<Bytes> sent;
        for (const SimFrame& frame : m_analyzer->Frames()) {
            sent.push_back(frame.bytes);
        }
        if (entry.command.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_THAT(sent, ElementsAre(entry.command));
        }
        m_link.Close();
        // Closing and resetting the bus lets the next OpenLink add a new analyzer and still find
        // exactly one to open.
        Bus().Reset();
    }
}

TEST_F(UsbLinkQueries, MonitorsNeverDecodeMissingReplies)
{
    OpenLink(3, false, '3');
    m_analyzer->Monitors().SetMonitorA({187, 186});
    // Successive reads take successive entries of the list given to SetMonitorA: 187 decodes to
    // about 30.13 and 186 to about 29.96.
    EXPECT_NEAR(m_link.ReadMonitorA(), 30.1257f, 1e-4);
    EXPECT_NEAR(m_link.ReadMonitorA(), 29.9646f, 1e-4);
    m_analyzer->Monitors().LimitReply(SimQuery::MonitorA, 1);
    // A one-byte reply gives 0.0, not a partial decode.
    EXPECT_EQ(m_link.ReadMonitorA(), 0.0f);

    int value = -1;
    m_analyzer->Monitors().SetOven(0x00C2, 120, 0);
    // With 0x00C2 as the first SetOven argument the call reports true and writes 120. With 40, 40
    // it reports false yet still writes 40, so the out value is set on either result.
    EXPECT_TRUE(m_link.ReadOscillatorMonitor(&value));
    EXPECT_EQ(value, 120);
    m_analyzer->Monitors().SetOven(40, 40, 0);
    EXPECT_FALSE(m_link.ReadOscillatorMonitor(&value));
    EXPECT_EQ(value, 40);
    // The version string ("...") was the last thing read; a silent monitor must not decode it.
    m_analyzer->Monitors().SetOven(120, 120, 0);
    m_analyzer->Monitors().LimitReply(SimQuery::Oscillator, 0);
    // With no reply the out value becomes 0, not the previous 40.
    EXPECT_FALSE(m_link.ReadOscillatorMonitor(&value));
    EXPECT_EQ(value, 0);

    m_link.ReadMonitorJ();
    // Each monitor call sends one 'R' frame with its own second letter: the three A reads send
    // 'a', the three oscillator reads 'x', and ReadMonitorJ 'j'.
    EXPECT_THAT(FrameBytes('R'), ElementsAre(Bytes{'R', 'a'}, Bytes{'R', 'a'}, Bytes{'R', 'a'}, Bytes{'R', 'x'},
                                             Bytes{'R', 'x'}, Bytes{'R', 'x'}, Bytes{'R', 'j'}));
    const auto frames = m_analyzer->Frames();
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // Consecutive frames of this test are at least 30 ms apart on the virtual clock, even when
        // they query different monitors.
        EXPECT_GE(frames[i].timeMs - frames[i - 1].timeMs, 30u) << "pause after " << i - 1;
    }
}

TEST_F(UsbLinkQueries, CalibrationWritesAndIfOutputOff)
{
    OpenLink(4, true, '3');
    EXPECT_TRUE(m_link.WriteReferenceTrim(0x12C0));
    EXPECT_TRUE(m_link.SetCrossover(42496));
    m_link.EndIFOutput();
    EXPECT_TRUE(m_link.SetCrossover(0xDBC0));
    const auto frames = m_analyzer->Frames();
    // Each 16-bit value follows its two-byte command little-endian, 42496 being 0xA600, and
    // EndIFOutput sends 'C', 0x00.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].bytes, (Bytes{'R', 'f', 0xC0, 0x12}));
    EXPECT_EQ(frames[1].bytes, (Bytes{'Z', '2', 0x00, 0xA6}));
    EXPECT_EQ(frames[2].bytes, (Bytes{'C', 0x00}));
    EXPECT_EQ(frames[3].bytes, (Bytes{'Z', '2', 0xC0, 0xDB}));
    // The gaps are exact: 105 ms after the trim write, 5 ms after the first crossover and 255 ms
    // after ending the IF output.
    EXPECT_EQ(frames[1].timeMs - frames[0].timeMs, 105u);
    EXPECT_EQ(frames[2].timeMs - frames[1].timeMs, 5u);
    EXPECT_EQ(frames[3].timeMs - frames[2].timeMs, 255u);
    // Values containing 0xC0 and 0xDB still reach the analyzer as well-formed frames.
    EXPECT_EQ(m_analyzer->FrameErrors(), 0);
}

Bytes PatternedEeprom()
{
    // Each byte is the low byte of i × 37 plus the 256-byte page number, so neighbouring words
    // differ; e.g. i = 300 gives 11100 + 1 = 11101 = 0x2B5D, stored as 0x5D.
    Bytes image(4096);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>((i * 37 + (i >> 8)) & 0xFF);
    }
    // Offsets whose low byte is C0 travel escaped; make those words recognisable.
    image[192] = 0xC0;
    image[193] = 0xDB;
    return image;
}

TEST_F(UsbLinkQueries, EepromReadTwiceWithThirdReadingsOfDifferingWords)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, int>> dropped;  // offset, pass
        int requests;
    };
    // A full read makes 2048 requests: 1024 four-byte words, each read in two passes. Each word
    // lost in one pass costs one extra request. A word lost in pass 1 is still recovered when its
    // third reading is lost too, with just one extra request.
    const Case cases[] = {
        {"all words arrive", {}, 2048},
        {"word lost in the first pass", {{192, 1}}, 2049},
        {"word lost in the second pass", {{4092, 2}}, 2049},
        {"two words lost once each", {{0, 1}, {448, 2}}, 2050},
        {"word lost in pass 1, its third reading lost too", {{64, 1}, {64, 3}}, 2049},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        OpenLink(1, false);
        const Bytes image = PatternedEeprom();
        m_analyzer->CalMemory().SetEeprom(image);
        for (const auto& [offset, pass] : entry.dropped) {
            m_analyzer->CalMemory().DropEepromWord(offset, pass);
        }
        Bytes out(4096, 0);
        EXPECT_TRUE(m_link.ReadCalEeprom(out.data()));
        EXPECT_EQ(out, image);
        EXPECT_EQ(m_analyzer->CalMemory().EepromRequests(), entry.requests);
        // The 49th 'E' frame asks for offset 48 × 4 = 192, whose offset bytes go little-endian as
        // 0xC0, 0x00.
        EXPECT_EQ(FrameBytes('E')[48], (Bytes{'E', 0xFF, 0x01, 0xC0, 0x00}));
        m_link.Close();
        Bus().Reset();
    }
}

TEST_F(UsbLinkQueries, IncompleteEepromReadsAreReported)
{
    OpenLink(1, false);
    m_analyzer->CalMemory().SetEeprom(PatternedEeprom());
    m_analyzer->CalMemory().DropEepromWordAlways(1000);
    Bytes out(4096, 0);
    EXPECT_FALSE(m_link.ReadCalEeprom(out.data()));
    // A word that never arrives fails the read, and its four output bytes are filled with 0x80
    // instead of keeping the buffer's 0.
    EXPECT_EQ(Bytes(out.begin() + 1000, out.begin() + 1004), (Bytes{0x80, 0x80, 0x80, 0x80}));

    // Short replies are not words.
    m_link.Close();
    Bus().Reset();
    OpenLink(1, false);
    // Replies limited to three bytes never make a full word, so the read fails.
    m_analyzer->CalMemory().LimitEepromReplies(3);
    EXPECT_FALSE(m_link.ReadCalEeprom(out.data()));
}

TEST_F(UsbLinkQueries, SilentEepromGivesUpAfterAFewWords)
{
    OpenLink(1, false);
    m_analyzer->CalMemory().LimitEepromReplies(0);
    VirtualClock::Reset();
    Bytes out(4096, 0);
    EXPECT_FALSE(m_link.ReadCalEeprom(out.data()));
    // With no replies at all the read stops after kEepromSilentLimit requests instead of trying
    // all 2048, each costing at most 5005 ms of virtual time.
    EXPECT_EQ(m_analyzer->CalMemory().EepromRequests(), UsbLink::kEepromSilentLimit);
    EXPECT_LE(VirtualClock::NowMs(), 5005u * UsbLink::kEepromSilentLimit);
}

TEST_F(UsbLinkQueries, FlashImageOfEitherModel)
{
    const calfix::SmallImage small = calfix::SmallImage().ReferenceHigh(40000).TimebaseWord(1234);
    const calfix::K7Table k7 = calfix::K7Table().Temperature(3, -7.5);
    const calfix::K9Table k9 = calfix::K9Table().ReferenceTrim(0xBEEF);
    {
        OpenLink(2, false, '2');
        m_analyzer->CalMemory().SetFlash(calfix::SmallerFlash(small.Image(), k7.File()));
        Bytes image(4096, 0x11);
        Bytes table(768000, 0x22);
        EXPECT_TRUE(m_link.ReadCalFlash(image.data(), table.data(), false));
        EXPECT_EQ(image, small.Image());
        EXPECT_TRUE(std::equal(k7.File().begin(), k7.File().end(), table.begin()));
        // Model 2 pulls 0x72 flash pages. The image comes back whole and the table begins with the
        // K7 file, while table byte 458752 keeps its 0x22 fill.
        EXPECT_THAT(m_analyzer->CalMemory().FlashPageCounts(), ElementsAre(0x72));
        EXPECT_EQ(table[458752], 0x22);  // nothing beyond what the flash carries
        m_link.Close();
        Bus().Reset();
    }
    {
        OpenLink(4, true, '3');
        m_analyzer->CalMemory().SetFlash(calfix::LargerFlash(k9.File()));
        Bytes image(4096, 0x11);
        Bytes table(768000, 0x22);
        EXPECT_TRUE(m_link.ReadCalFlash(image.data(), table.data(), true));
        // With the last argument true on type 4, the image buffer keeps its 0x11 fill and only the
        // table is written, from the K9 file over 0x8D pages.
        EXPECT_EQ(image, Bytes(4096, 0x11));
        EXPECT_TRUE(std::equal(k9.File().begin(), k9.File().end(), table.begin()));
        EXPECT_THAT(m_analyzer->CalMemory().FlashPageCounts(), ElementsAre(0x8D));
        // The first 'E' frame ends with the page count 0x8D.
        EXPECT_EQ(FrameBytes('E').front(), (Bytes{'E', 0xF1, 0xA5, 0x03, 0x8D}));
    }
}

TEST_F(UsbLinkQueries, CutFlashTransferChangesNothing)
{
    // Cuts at the very start and inside the first four bytes. Another falls 17 bytes into the page
    // after 70 whole pages behind a 4-byte lead. The last is 4 + 0x8D × 4096 − 1, one byte before
    // 141 such pages end.
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{4 + 4096 * 70 + 17}, std::size_t{577539}}) {
        SCOPED_TRACE(cut);
        OpenLink(4, true, '3');
        m_analyzer->CalMemory().CutFlashAfter(cut);
        Bytes image(4096, 0x11);
        Bytes table(768000, 0x22);
        VirtualClock::Reset();
        EXPECT_FALSE(m_link.ReadCalFlash(image.data(), table.data(), true));
        EXPECT_EQ(image, Bytes(4096, 0x11));
        // A cut transfer writes neither buffer: the caller's data is left exactly as it was.
        EXPECT_EQ(table, Bytes(768000, 0x22));
        EXPECT_GE(VirtualClock::NowMs(), 1000u);  // ended by A's read timeout
        m_link.Close();
        Bus().Reset();
    }
}

}  // namespace
