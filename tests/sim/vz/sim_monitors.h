// Sensors and monitors of the simulated analyzer.
//
// - 'K' 00: temperature t as v = round(16 t) in 13-bit two's complement, b0 = (v >> 8) & 1F
//   (bits 5-7 may be set to prove they are ignored), b1 = v & FF.
// - 'U' 00 and 'R' 'u': the raw supply reading, 2 bytes big-endian.
// - 'R' 'j': 2 bytes (00 00).
// - 'R' 'a': the next raw value of a list (the last one repeats), 2 bytes big-endian; default 187
//   (30.13 after scaling, just passing the start-up check).
// - 'R' 'x': the oscillator monitor. An oven is modelled by a warm-up tied to virtual time: the
//   reading is `hot` before the oven is warm and `warm` afterwards; default warm 120 at any time.
// - 'R' 'f' and 'Z' '2' (calibration writes) are accepted; the
//   analyzer's frame log holds their arguments.
// Any reply can be cut short or suppressed per query.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim_analyzer.h"

enum class SimQuery { Temperature, Supply, MonitorJ, MonitorA, Oscillator };

class SimMonitors : public SimAnalyzerPart {
public:
    void SetTemperature(double celsius, uint8_t highBits = 0);
    void SetSupplyRaw(uint16_t raw);
    void SetMonitorA(std::vector<uint16_t> rawValues);
    // Reading `hot` until virtual time warmAtMs, `warm` from then on.
    void SetOven(uint16_t hot, uint16_t warm, uint64_t warmAtMs);
    // Replies to this query bring at most `bytes` bytes (0: no reply); negative: whole replies.
    void LimitReply(SimQuery query, int bytes);

    bool OnFrame(SimAnalyzer& analyzer, const SimFrame& frame) override;

private:
    void Reply(SimAnalyzer& analyzer, SimQuery query, uint8_t b0, uint8_t b1);

    uint8_t m_temperature[2] = {0x01, 0x90};  // 25 degrees Celsius
    uint16_t m_supplyRaw = 0x0300;            // 4.95 V
    std::vector<uint16_t> m_monitorA = {187};
    std::size_t m_monitorAIndex = 0;
    uint16_t m_ovenHot = 0x00C2;
    uint16_t m_ovenWarm = 120;
    uint64_t m_warmAtMs = 0;
    std::map<SimQuery, int> m_replyLimits;
};
