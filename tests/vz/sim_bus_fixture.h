// Base fixture of the analyzer tests that talk to simulated instruments: an empty bus, virtual time
// 0 and every slot closed before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/device_table.h"
#include "sim_analyzer.h"
#include "sim_plain_chip.h"
#include "sim_usb_bus.h"
#include "virtual_clock.h"
#include "vz_api.h"

class SimBusTest : public ::testing::Test {
protected:
    // Open slots are closed before the bus is reset, so no device keeps a handle into the bus that
    // is being cleared; the calibration path is set with nullptr.
    void SetUp() override
    {
        CloseAllSlots();
        SimUsbBus::Instance().Reset();
        VirtualClock::Reset();
        ASSERT_EQ(vzSetCalFilePath(nullptr), vzStatusNoError);
    }

    void TearDown() override
    {
        // TearDown leaves the virtual clock alone; the next SetUp resets it.
        CloseAllSlots();
        SimUsbBus::Instance().Reset();
    }

    static void CloseAllSlots()
    {
        for (int handle = 0; handle < kDeviceSlots; ++handle) {
            if (g_deviceTable[handle].IsOpen()) {
                EXPECT_EQ(vzCloseDevice(handle), vzStatusNoError);
            }
            // A slot that is closed must also be released; a claimed leftover fails the test and
            // names the slot.
            EXPECT_FALSE(g_deviceTable[handle].IsClaimed()) << "slot " << handle << " left claimed";
        }
    }

    static SimUsbBus& Bus() { return SimUsbBus::Instance(); }

    // Lists the bus and opens the first analyzer on `link`; returns what UsbLink::Open returned.
    static int OpenFirstAnalyzer(UsbLink& link)
    {
        uint32_t listCount = 0;
        EXPECT_EQ(D2xxBuildDeviceList(&listCount), kD2xxOk);
        int serials[kMaxAnalyzers] = {};
        int dataIndex[kMaxAnalyzers] = {};
        int commandIndex[kMaxAnalyzers] = {};
        int pairCount = 0;
        UsbLink::EnumerateAnalyzers(serials, dataIndex, commandIndex, &pairCount, listCount);
        // Exactly one data and command pair is expected on the bus, and index 0 of the arrays is
        // the pair that gets opened.
        EXPECT_EQ(pairCount, 1);
        return link.Open(dataIndex[0], commandIndex[0]);
    }

    static std::shared_ptr<SimAnalyzer> AddAnalyzer(const std::string& serialDigits, char model = '1',
                                                    char revision = '0')
    {
        // The bus and the test share the analyzer, so the test can still queue data, unplug it or
        // read its state after attaching it.
        auto analyzer = std::make_shared<SimAnalyzer>(serialDigits, model, revision);
        Bus().Attach(analyzer);
        return analyzer;
    }

    static std::shared_ptr<SimPlainChip> AddInterface(const std::string& description, const std::string& serial)
    {
        // A chip with one interface from the given description and serial, attached next to any
        // analyzers.
        auto chip = std::make_shared<SimPlainChip>(std::vector<SimUsbDevice::Interface>{{description, serial}});
        Bus().Attach(chip);
        return chip;
    }
};
