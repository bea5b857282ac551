// Geometry of the running measurement, published by the start code and the engines and read by
// the query exports. Never cleared: each mode writes only its own fields, the others keep older
// values.
#pragma once

#include <cstdint>

struct SweepInfo {
    int32_t m_sweepLength = 0;    // points
    double m_startFreq = 0.0;     // Hz, frequency of point 0
    int32_t m_blocksPerStep = 0;  // blocks of 512 samples per LO step
    double m_binSize = 0.0;       // Hz
    int32_t m_frameWidth = 0;     // real-time frame, points
    int32_t m_frameHeight = 0;    // real-time frame, rows
    double m_poiSeconds = 0.0;    // real-time probability-of-intercept time, s
};
