/*
 * Tests how enumeration pairs a simulated device list into analyzers, and how the listing and open
 * exports follow that pairing. Each pairing case builds a list of interfaces, runs
 * UsbLink::EnumerateAnalyzers, and compares each paired serial number with the list indices of its
 * A entry (data) and its B entry (command). vzGetSerialNumberList must then report the same serial
 * numbers in the same order. Further tests cover a list with a single entry, the cap of eight
 * listed analyzers, and an open analyzer dropping out of the list so that vzOpenDevice takes the
 * next one.
 */
#include <string>
#include <vector>

#include "sim_bus_fixture.h"

namespace {

// One listed interface: description, serial text, open elsewhere.
struct Listed {
    std::string description;
    std::string serial;
    bool openElsewhere = false;
};

struct PairingCase {
    std::string name;
    std::vector<Listed> list;
    // Order matters, because the listing export must report the serial numbers in this same order.
    std::vector<int> serials;       // paired serial numbers, in order
    std::vector<int> dataIndex;     // their list indices
    std::vector<int> commandIndex;
};

const std::vector<PairingCase>& PairingCases()
{
    // Worked example for B listed before A: the B entry for 33333333 sits at 0, and the entry at 1
    // is skipped because its description differs, so the A entry at 2 pairs with command 0;
    // 44444444 then pairs data 3 with command 4. When one serial has two B entries, the later one,
    // at index 2, becomes the command index. An A entry open elsewhere is skipped, but a B entry
    // open elsewhere still pairs.
    static const std::vector<PairingCase> cases = {
        {"one analyzer", {{"Quorvane A", "12345678A"}, {"Quorvane B", "12345678B"}}, {12345678}, {0}, {1}},
        {"unpaired A ahead of a paired one",
         {{"Quorvane A", "11111111A"}, {"Quorvane A", "22222222A"}, {"Quorvane B", "22222222B"}},
         {22222222},
         {1},
         {2}},
        {"A open elsewhere is skipped",
         {{"Quorvane A", "11111111A", true},
          {"Quorvane B", "11111111B"},
          {"Quorvane A", "22222222A"},
          {"Quorvane B", "22222222B"}},
         {22222222},
         {2},
         {3}},
        {"B open elsewhere still pairs",
         {{"Quorvane A", "11111111A"}, {"Quorvane B", "11111111B", true}},
         {11111111},
         {0},
         {1}},
        {"two B entries of one serial count once",
         {{"Quorvane A", "11111111A"}, {"Quorvane B", "11111111B"}, {"Quorvane B", "11111111B"}},
         {11111111},
         {0},
         {2}},
        {"B listed before A, other chips between",
         {{"Quorvane B", "33333333B"}, {"Other Chip A", "33333333A"}, {"Quorvane A", "33333333A"},
          {"Quorvane A", "44444444A"}, {"Quorvane B", "44444444B"}},
         {33333333, 44444444},
         {2, 3},
         {0, 4}},
        {"only the first 8 characters make the serial number",
         {{"Quorvane A", "123456789A"}, {"Quorvane B", "12345678B"}},
         {12345678},
         {0},
         {1}},
        {"B alone", {{"Quorvane B", "11111111B"}, {"Quorvane B", "22222222B"}}, {}, {}, {}},
    };
    return cases;
}

class Discovery : public SimBusTest {
protected:
    // Adds each entry as an interface in list order and applies its open-elsewhere flag.
    static void Build(const std::vector<Listed>& list)
    {
        for (const Listed& entry : list) {
            AddInterface(entry.description, entry.serial)->SetOpenElsewhere(0, entry.openElsewhere);
        }
    }
};

TEST_F(Discovery, EnumerationPairsInterfacesByTheirSerialNumber)
{
    for (const PairingCase& entry : PairingCases()) {
        SCOPED_TRACE(entry.name);
        // The bus is reset before each case so that interfaces from earlier cases do not pile up
        // in the list.
        Bus().Reset();
        Build(entry.list);
        uint32_t listCount = 0;
        ASSERT_EQ(D2xxBuildDeviceList(&listCount), kD2xxOk);
        ASSERT_EQ(listCount, entry.list.size());

        int serials[kMaxAnalyzers] = {};
        int dataIndex[kMaxAnalyzers] = {};
        int commandIndex[kMaxAnalyzers] = {};
        int pairCount = 0;
        // Enumeration works from the count the list build reported, not from the case table.
        UsbLink::EnumerateAnalyzers(serials, dataIndex, commandIndex, &pairCount, listCount);
        ASSERT_EQ(pairCount, static_cast<int>(entry.serials.size()));
        for (int i = 0; i < pairCount; ++i) {
            EXPECT_EQ(serials[i], entry.serials[i]) << "pair " << i;
            EXPECT_EQ(dataIndex[i], entry.dataIndex[i]) << "pair " << i;
            EXPECT_EQ(commandIndex[i], entry.commandIndex[i]) << "pair " << i;
        }

        int listed[8] = {};
        int count = -1;
        // The export must report exactly the pairs that the enumeration found.
        EXPECT_EQ(vzGetSerialNumberList(listed, &count), vzStatusNoError);
        ASSERT_EQ(count, pairCount);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(listed[i], entry.serials[i]);
        }
    }
}

TEST_F(Discovery, ListWithFewerThanTwoEntriesLeavesTheCallersArrayUntouched)
{
    AddInterface("Quorvane A", "12345678A");
    // Sentinel values show whether the export wrote any entry.
    int serials[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
    int count = 99;
    EXPECT_EQ(vzGetSerialNumberList(serials, &count), vzStatusNoError);
    EXPECT_EQ(count, 0);
    for (int serial : serials) {
        EXPECT_EQ(serial, -7);
    }
    // With fewer than two list entries no pair is possible, and no entries are read at all.
    EXPECT_TRUE(Bus().CallsOf(SimOp::ListEntry).empty());
    int handle = -1;
    EXPECT_EQ(vzOpenDevice(&handle), vzStatusDeviceNotFound);
    // A failed open leaves the caller's handle as it was.
    EXPECT_EQ(handle, -1);
}

TEST_F(Discovery, AtMostEightAnalyzersAreListed)
{
    // Nine analyzers are added; only the first eight are listed, in the order they were added.
    for (int i = 0; i < 9; ++i) {
        AddAnalyzer(std::to_string(10000000 + i));
    }
    int serials[8] = {};
    int count = 0;
    EXPECT_EQ(vzGetSerialNumberList(serials, &count), vzStatusNoError);
    ASSERT_EQ(count, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(serials[i], 10000000 + i);
    }
}

TEST_F(Discovery, AnOpenAnalyzerIsNoLongerListedAndOpenDeviceTakesTheNextOne)
{
    AddAnalyzer("11111111");
    AddAnalyzer("22222222");
    int first = -1;
    ASSERT_EQ(vzOpenDevice(&first), vzStatusNoError);
    int serials[8] = {};
    int count = 0;
    ASSERT_EQ(vzGetSerialNumberList(serials, &count), vzStatusNoError);
    // The analyzer opened first is excluded, so only 22222222 remains listed.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(serials[0], 22222222);

    int second = -1;
    // The second open takes the remaining analyzer in a different slot, as its serial number
    // confirms.
    ASSERT_EQ(vzOpenDevice(&second), vzStatusNoError);
    EXPECT_NE(first, second);
    int serial = 0;
    ASSERT_EQ(vzGetSerialNumber(second, &serial), vzStatusNoError);
    EXPECT_EQ(serial, 22222222);
}

}  // namespace
