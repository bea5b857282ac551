// Support of the calibration tests: the suite-wide calibration server, a calibration folder per
// test, and a fixture for opening simulated analyzers with chosen calibration.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cal_fixture_writer.h"
#include "sim_bus_fixture.h"
#include "sim_cal_memory.h"
#include "sim_cal_server.h"
#include "sim_monitors.h"

// The server every test uses unless it installs its own: serves a neutral larger-model table for
// every path, so that instruments without files can be opened.
SimCalServer& SuiteCalServer();

// Reads a whole file; empty when it does not exist.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh calibration folder (set with vzSetCalFilePath) and a server of its own for each test.
class CalibrationTest : public SimBusTest {
protected:
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] std::string Folder() const { return m_folder.string() + "/"; }
    [[nodiscard]] std::filesystem::path SmallFile(int serial) const;
    [[nodiscard]] std::filesystem::path TableFile(int serial) const;
    // Entries of the calibration folder, by name.
    [[nodiscard]] std::vector<std::string> FolderEntries() const;
    [[nodiscard]] SimCalServer& Server() { return *m_server; }

    // Opens the analyzer with this serial number; the status of the open, the handle in *handle.
    static int Open(int serial, int* handle);
    // Attaches an analyzer of this device type (1 to 4) and puts the neutral correction files of
    // calfix for it in the folder (flat corrections, timebase factor 1.0).
    std::shared_ptr<SimAnalyzer> AddCalibratedAnalyzer(int serial, int deviceType);

    // Attaches an analyzer of device type `type` (1 to 4) with neutral correction files in the
    // folder and opens it (expected to succeed); the handle in *handle. In a virtual time of its
    // own when ownTime (an instrument measured beside another).
    std::shared_ptr<SimAnalyzer> OpenNeutralAnalyzer(int type, int serial, int* handle, bool ownTime = false);

private:
    std::filesystem::path m_folder;
    std::unique_ptr<SimCalServer> m_server;
};
