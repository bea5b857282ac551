// Fixture of the tuning tests: one simulated analyzer of a chosen device type, opened through the
// exports, with its link and the decoded instrument state at hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_bus_fixture.h"
#include "sim_synth_model.h"

using Bytes = std::vector<uint8_t>;

class TuningTest : public SimBusTest {
protected:
    // Model digit and revision character of the version string that names each device type.
    static char ModelDigit(int deviceType) { return deviceType <= 2 ? static_cast<char>('0' + deviceType) : '3'; }
    static char Revision(int deviceType) { return deviceType == 4 ? '1' : '0'; }

    // Attaches and opens an analyzer of deviceType; its frames so far are cleared.
    UsbLink& Open(int deviceType, const std::string& serialDigits = "12345678")
    {
        m_analyzer = AddAnalyzer(serialDigits, ModelDigit(deviceType), Revision(deviceType));
        m_handle = -1;
        const int rc = vzOpenDeviceBySerialNumber(&m_handle, std::stoi(serialDigits));
        if (rc != vzStatusNoError) {
            // Ends the test: there is no link to return.
            throw std::runtime_error("open failed with " + std::to_string(rc));
        }
        EXPECT_EQ(g_deviceTable[m_handle].DeviceType(), deviceType);
        m_analyzer->ClearFrames();
        return g_deviceTable[m_handle].Link();
    }

    [[nodiscard]] std::vector<Bytes> SentFrames() const
    {
        std::vector<Bytes> frames;
        for (const SimFrame& frame : m_analyzer->Frames()) {
            frames.push_back(frame.bytes);
        }
        return frames;
    }

    [[nodiscard]] SimSynthState Instrument() const { return m_analyzer->Synth().State(); }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
};
