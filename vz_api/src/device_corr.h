// Per-instrument amplitude-correction model. One concrete model per analyzer family; the
// correction loader creates it at open and the engines query it.
#pragma once

#include <cstdint>

class DeviceCorr {
public:
    DeviceCorr() = default;
    virtual ~DeviceCorr() = default;
    DeviceCorr(const DeviceCorr&) = delete;
    DeviceCorr& operator=(const DeviceCorr&) = delete;

    int m_deviceType = 0;                        // 1 to 4
    const uint8_t* m_tableImage = nullptr;       // lent by CalibrationData, never freed here
    const uint8_t* m_eepromImage = nullptr;      // lent by CalibrationData, never freed here
    double m_temperature = 0.0;                  // degrees Celsius, written by the engines
    bool m_preamp = false;                       // written by the engines before each query
    // Frequency scale factor of the instrument's reference; the engines divide the frequencies
    // they tune by it.
    double m_timebaseCorrection = 1.0;
};
