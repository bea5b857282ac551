// A simulated generator opened through the exports and tuned to 1 GHz at -30 dBm (uncalibrated:
// IQ scale 1), for the waveform setups; and a temporary working directory for the setups that
// write "sig.csv".
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "generator_rig.h"
#include "played_signal.h"
#include "wq_api.h"

namespace wqtest {

class WaveformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_generator = &m_rig.AddUncalibrated(5150);
        ASSERT_EQ(wqOpenDevice(&m_handle), wqStatusNoError);
        ASSERT_EQ(wqSetFrequencyAmplitude(m_handle, 1e9, -30), wqStatusNoError);
        m_generator->ClearLog();
    }
    void TearDown() override { EXPECT_EQ(m_generator->ProtocolErrors(), 0); }

    wqsim::SimulatedGenerator& Generator() { return *m_generator; }
    int Handle() const { return m_handle; }

    // Command codes since the last ClearLog, each run of one command folded to one entry, e.g.
    // {10, 12, 15, 11}, with the lengths of the waveform-write (15) runs, e.g. {256}.
    struct Sequence {
        std::vector<int> commands;
        std::vector<size_t> uploadSizes;
    };
    Sequence Commands() const
    {
        Sequence sequence;
        for (const uint8_t command : m_generator->Commands()) {
            if (!sequence.commands.empty() && sequence.commands.back() == command) {
                if (command == 15) ++sequence.uploadSizes.back();
                continue;
            }
            sequence.commands.push_back(command);
            if (command == 15) sequence.uploadSizes.push_back(1);
        }
        return sequence;
    }

    double Query(int (*query)(int, double*)) const
    {
        double value = -1;
        EXPECT_EQ(query(m_handle, &value), wqStatusNoError);
        return value;
    }

private:
    GeneratorRig m_rig;
    wqsim::SimulatedGenerator* m_generator = nullptr;
    int m_handle = -1;
};

// Makes a fresh temporary directory the working directory, and goes back on destruction.
class TemporaryWorkingDirectory {
public:
    TemporaryWorkingDirectory()
    {
        m_previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "wq_waveform_XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        std::filesystem::current_path(m_path);
    }
    ~TemporaryWorkingDirectory()
    {
        std::filesystem::current_path(m_previous);
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
    TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

}  // namespace wqtest
