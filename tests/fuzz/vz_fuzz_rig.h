// Shared pieces of the analyzer's fuzz targets: one simulated analyzer on a fresh bus, a
// calibration folder of the process, and the fuzzer's bytes turned into patches and hostile values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "sim_analyzer.h"

namespace vzfuzz {

using Bytes = std::vector<uint8_t>;

inline constexpr int kSerial = 24681357;

using fuzzin::HostileDouble;
using fuzzin::HostileInt;
using fuzzin::Patch;

// The neutral images of a device type (1 to 4): the small file and the table file.
const Bytes& NeutralSmallFile();
const Bytes& NeutralTable(int deviceType);

// A fresh bus and virtual clock, every slot closed, the calibration folder of the process set
// and emptied. Closes what is open again on destruction.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The analyzer of a device type (1 to 4) with serial kSerial.
    SimAnalyzer& AddAnalyzer(int deviceType);
    // The analyzer answering this version: model digit '1' to '3', revision '1' for calibration
    // kept in flash.
    SimAnalyzer& AddAnalyzer(char model, char revision);
    void PlantFiles(const Bytes& small, const Bytes& table) const;
    [[nodiscard]] const std::string& Folder() const;
    // vzOpenDeviceBySerialNumber's status; the handle in *handle.
    static int Open(int* handle);

private:
    std::shared_ptr<SimAnalyzer> m_analyzer;
};

// Queries the open analyzer's correction model at frequencies, paths and instrument temperatures
// the fuzzer chooses within the engines' ranges.
void QueryModel(FuzzedDataProvider& in, int handle);

// A sweep over a span the fuzzer chooses (valid or not), started and, when short, read once; the
// engine's output is only checked for crashes and sanitizer reports.
void SweepOnce(FuzzedDataProvider& in, int handle);

// Opens the planted analyzer; when it opens, queries its correction model and, as the fuzzer
// chooses, sweeps once.
void OpenAndMeasure(FuzzedDataProvider& in);

}  // namespace vzfuzz
