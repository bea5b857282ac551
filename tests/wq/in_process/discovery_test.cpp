// Finding generators in a (fake) sysfs tree, probing their serial numbers and opening them.
#include <gtest/gtest.h>

#include <filesystem>

#include "generator_rig.h"
#include "sysfs_scan.h"
#include "wq_discovery.h"

namespace {

using wqsim::Fault;
using wqtest::GeneratorRig;

// The ids given for ports 4 and 6 differ from those of ports 3 and 12 in product or vendor, and
// those two ports are dropped. A tty with no device and a USB device with no tty add nothing.
TEST(SysfsScan, KeepsOnlyGeneratorTtysInUsbPathOrder)
{
    wqsim::FakeSysfs tree;
    tree.AddSerialDevice(3, "/nowhere/a");
    tree.AddSerialDevice(12, "/nowhere/b");
    // The tty name is given explicitly, and it is kept because the match goes by the USB ids, not
    // by the tty name.
    tree.AddSerialDevice(5, "/nowhere/c", 0x6738, 0x0101, "ttyUSB0");  // a vendor USB-serial driver
    tree.AddSerialDevice(4, "/nowhere/d", 0x6738, 0x0102);             // another product
    tree.AddSerialDevice(6, "/nowhere/e", 0x0403, 0x0101);             // another vendor
    tree.AddTtyWithoutDevice("tty1");
    tree.AddUsbDeviceWithoutTty(7);

    const auto dev = tree.DeviceDir();
    // Ports are sorted by their USB path as text, so port 12 comes before port 3. For the same
    // reason the rig plugs its generators in at ports 10 and up.
    EXPECT_EQ(ScanUsbTtys(tree.Root(), dev, kGeneratorUsbIdentity),
              (std::vector<std::string>{dev / "ttyACM12", dev / "ttyACM3", dev / "ttyUSB0"}));
    // FindGeneratorPorts takes no arguments and still gives the list from the fake tree while that
    // tree exists.
    EXPECT_EQ(FindGeneratorPorts(), ScanUsbTtys(tree.Root(), dev, kGeneratorUsbIdentity));
}

TEST(SysfsScan, UnreadableTreeGivesNothing)
{
    EXPECT_TRUE(ScanUsbTtys("/nonexistent/sys", "/dev", kGeneratorUsbIdentity).empty());
    EXPECT_TRUE(FindGeneratorPorts().empty()) << "no tree: no generators";
}

TEST(Discovery, NoGeneratorAttached)
{
    GeneratorRig rig;
    int serials[16];
    // Count and handle are preset so the test sees both overwritten: count to 0 and handle to -1.
    int count = 99;
    EXPECT_EQ(wqGetDeviceList(serials, &count), wqStatusNoError);
    EXPECT_EQ(count, 0);
    int handle = 7;
    EXPECT_EQ(wqOpenDevice(&handle), wqStatusNoDeviceFound);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(wqOpenDeviceBySerial(&handle, 1), wqStatusNoDeviceFound);
    EXPECT_EQ(handle, -1);
}

TEST(Discovery, ListsSerialsInPortOrderWithTwoReadsOfPageZeroEach)
{
    GeneratorRig rig;
    rig.AddUncalibrated(1001);
    rig.Add(wqsim::BuildFlash(wqsim::NeutralCalibration(1002)));
    // The third generator's flash is erased, so it is probed but not listed.
    wqsim::FlashImage erased;
    erased.fill(0xFF);
    rig.Add(erased);
    rig.AddUncalibrated(1004);

    int serials[16];
    int count = 0;
    EXPECT_EQ(wqGetDeviceList(serials, &count), wqStatusNoError);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::vector<int>(serials, serials + count), (std::vector<int>{1001, 1002, 1004}));
    // Each of the four generators, the erased one included, got exactly two reads of page 0 during
    // the listing.
    for (size_t k = 0; k < 4; ++k) {
        const auto log = rig[k].Log();
        ASSERT_EQ(log.size(), 2u) << "generator " << k;
        for (const auto& request : log) {
            EXPECT_EQ(request.Command(), 23);
            EXPECT_EQ(request.bytes[4], 0);
        }
    }
}

TEST(Discovery, SecondProbeAnswerIsTheOneThatCounts)
{
    GeneratorRig rig;
    // A listed generator needs both probe reads answered. Here only the first is answered, so the
    // generator is left out.
    rig.AddUncalibrated(1001).InjectFault(23, Fault::Silent, 3, 20, 1);
    int serials[16];
    int count = 0;
    EXPECT_EQ(wqGetDeviceList(serials, &count), wqStatusNoError);
    EXPECT_EQ(count, 0) << "the first answer came, the second did not";
}

TEST(Discovery, OpenGeneratorIsNeitherListedNorOpenedAgain)
{
    GeneratorRig rig;
    rig.AddUncalibrated(1001);
    rig.AddUncalibrated(1002);
    int first = -1;
    ASSERT_EQ(wqOpenDevice(&first), wqStatusNoError);
    // A plain open takes the first generator in port order.
    int serial = 0;
    EXPECT_EQ(wqGetSerialNumber(first, &serial), wqStatusNoError);
    EXPECT_EQ(serial, 1001);

    int serials[16];
    int count = 0;
    // An open generator is left out of the list.
    EXPECT_EQ(wqGetDeviceList(serials, &count), wqStatusNoError);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(serials[0], 1002);

    int second = -1;
    ASSERT_EQ(wqOpenDevice(&second), wqStatusNoError);
    EXPECT_EQ(wqGetSerialNumber(second, &serial), wqStatusNoError);
    EXPECT_EQ(serial, 1002);
    int third = 5;
    // With both generators open there is nothing left to open, and the handle is set to -1.
    EXPECT_EQ(wqOpenDevice(&third), wqStatusNoDeviceFound);
    EXPECT_EQ(third, -1);
}

TEST(Discovery, ErasedGeneratorOpensOnlyAsTheFirstOne)
{
    GeneratorRig rig;
    wqsim::FlashImage erased;
    erased.fill(0xFF);
    rig.Add(erased);
    int handle = 5;
    // Asking for serial INT_MAX does not find the erased generator, but a plain open takes it, and
    // its serial then reads -1.
    EXPECT_EQ(wqOpenDeviceBySerial(&handle, 0x7FFFFFFF), wqStatusNoDeviceFound);
    EXPECT_EQ(handle, -1);
    ASSERT_EQ(wqOpenDevice(&handle), wqStatusNoError);
    int serial = 0;
    EXPECT_EQ(wqGetSerialNumber(handle, &serial), wqStatusNoError);
    EXPECT_EQ(serial, -1);
}

TEST(Discovery, OpenBySerialPicksThatGenerator)
{
    GeneratorRig rig;
    rig.AddUncalibrated(1001);
    rig.AddUncalibrated(1002);
    rig.AddUncalibrated(1003);
    int handle = -1;
    ASSERT_EQ(wqOpenDeviceBySerial(&handle, 1002), wqStatusNoError);
    EXPECT_EQ(handle, 0);
    int serial = 0;
    EXPECT_EQ(wqGetSerialNumber(handle, &serial), wqStatusNoError);
    EXPECT_EQ(serial, 1002);
    // The second generator got its two probe reads followed by the 128 reads of its image.
    EXPECT_EQ(rig[1].CountOf(23), 2u + 128u) << "probe, then the image read at open";
    EXPECT_EQ(rig[2].CountOf(23), 0u) << "the search stops at the match";

    // A generator that is already open cannot be found by its serial.
    EXPECT_EQ(wqOpenDeviceBySerial(&handle, 1002), wqStatusNoDeviceFound) << "already open";
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(wqOpenDeviceBySerial(&handle, 999), wqStatusNoDeviceFound);
}

TEST(Discovery, RejectsANegativeSerialWithoutTouchingAPort)
{
    GeneratorRig rig;
    rig.AddUncalibrated(1001);
    int handle = 3;
    // A negative serial is refused before any port is probed, so the generator's log stays empty
    // and the handle is set to -1.
    EXPECT_EQ(wqOpenDeviceBySerial(&handle, -1), wqStatusInvalidParameter);
    EXPECT_EQ(handle, -1);
    EXPECT_TRUE(rig[0].Log().empty());
}

}  // namespace
