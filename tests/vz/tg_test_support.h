// Support of the tracking-generator tests: calibration images with known tables, and a fixture
// with a calibration folder and a simulated generator on the bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cal_test_support.h"
#include "sim_tracking_generator.h"

namespace tgfix {

// Builder of 4096-byte generator images. Offsets as the generator's memory lays them out.
class Image {
public:
    Image() : m_bytes(4096, 0) { m_bytes[4] = 0x01; }
    static Image Empty()
    {
        Image image;
        std::fill(image.m_bytes.begin(), image.m_bytes.end(), 0x80);
        return image;
    }
    Image& Model(int16_t word) { return Put16(0, static_cast<uint16_t>(word)); }
    Image& FrequencyWord(uint16_t w) { return Put16(2, w); }
    // Low band: every entry of the seven level tables (0.01 dB) and of the five step tables.
    Image& LowBandLevels(int16_t centiDb)
    {
        for (std::size_t at = 0x44; at < 0x408; at += 2) Put16(at, static_cast<uint16_t>(centiDb));
        return *this;
    }
    Image& LowBandStep(int bit, int16_t centiDb)
    {
        static constexpr std::size_t kTables[] = {0x408, 0x5C4, 0x780, 0x93C, 0xAF8};
        for (int e = 0; e < 222; ++e) Put16(kTables[bit] + 2 * static_cast<std::size_t>(e), static_cast<uint16_t>(centiDb));
        return *this;
    }
    // High band: one level-table byte (-0.1 dB units), every code-correction byte.
    Image& HighBandLevel(std::size_t offset, uint8_t value)
    {
        m_bytes.at(offset) = value;
        return *this;
    }
    Image& HighBandLevels(uint8_t value)
    {
        for (std::size_t at = 0x44; at < 0x57C; ++at) m_bytes[at] = value;
        return *this;
    }
    Image& HighBandCorrections(uint8_t value)
    {
        for (std::size_t at = 0x57C; at < 0xD4C; ++at) m_bytes[at] = value;
        return *this;
    }
    [[nodiscard]] const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    Image& Put16(std::size_t at, uint16_t value)
    {
        m_bytes.at(at) = static_cast<uint8_t>(value & 0xFF);
        m_bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
        return *this;
    }

private:
    std::vector<uint8_t> m_bytes;
};

// A low-band image whose codes step by exactly 1 dB from a maximum of -5 dB below 28 MHz: the
// predicted level of code k there is -5 - k dBm.
inline Image LinearLowBand()
{
    Image image;
    image.LowBandLevels(-500);
    for (int bit = 0; bit < 5; ++bit) image.LowBandStep(bit, static_cast<int16_t>(-100 << bit));
    return image;
}

}  // namespace tgfix

// A calibration folder per test and one simulated generator (not yet attached to the bus).
class TgTest : public CalibrationTest {
protected:
    static constexpr int kTgSerial = 87654321;

    std::shared_ptr<SimTrackingGenerator> AddGenerator(const std::string& serial = std::to_string(kTgSerial))
    {
        auto generator = std::make_shared<SimTrackingGenerator>(serial);
        Bus().Attach(generator);
        return generator;
    }
    [[nodiscard]] std::filesystem::path TgFile(int serial = kTgSerial) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "%08d.tg", serial);
        return std::filesystem::path(Folder()) / name;
    }
    // A generator stays attached to its slot for the life of the process; the bus of the next test
    // no longer knows its handle.
    static void DetachAllGenerators()
    {
        for (Device& device : g_deviceTable) device.Link().Tg().Detach();
    }
};

// Little-endian words of recorded frames.
inline uint32_t FrameWord32(const SimFrame& frame)
{
    return frame.bytes.at(1) | (frame.bytes.at(2) << 8) | (frame.bytes.at(3) << 16) |
           (static_cast<uint32_t>(frame.bytes.at(4)) << 24);
}
