// Per-instrument amplitude-correction model. One concrete model per analyzer family
// (CorrectionsK7 for device types 1 and 2, CorrectionsK9 for types 3 and 4); the correction loader
// creates it at open and runs Init, then the engines query it.
//
// No locks: the device's engine thread writes m_temperature and m_preamp and then calls the
// queries; the timebase exports may store m_timebaseCorrection from a host thread.
#pragma once

#include <atomic>
#include <cstdint>

class UsbLink;

class DeviceCorr {
public:
    // The images are lent by CalibrationData and outlive the model.
    DeviceCorr(int deviceType, const uint8_t* tableImage, const uint8_t* eepromImage)
        : m_deviceType(deviceType), m_tableImage(tableImage), m_eepromImage(eepromImage)
    {
    }
    virtual ~DeviceCorr() = default;
    DeviceCorr(const DeviceCorr&) = delete;
    DeviceCorr& operator=(const DeviceCorr&) = delete;

    // Parses the images and sets m_timebaseCorrection; the larger model also sends its reference
    // trim and crossover code and reads the oscillator monitor. 0, or vzStatusUsbError when a
    // frame was not written (the oscillator monitor is then not read).
    [[nodiscard]] virtual int Init(UsbLink& link) = 0;

    // dB to add to a level measured at freqHz on the path given by attenIndex (0..3), gainIndex
    // (0..2) and ifPath (1: first IF, 0: second IF), ifOffsetHz from the IF centre. band -1 lets the
    // model compute it from freqHz. May clear m_preamp (type 1).
    virtual double AmplitudeCorrection(double freqHz, int attenIndex, int gainIndex, int ifPath, double ifOffsetHz,
                                       int band) = 0;

    // Attenuator and gain indices for a reference level (dBm) given the smallest correction (dB)
    // over the span.
    virtual void ChooseAttenGain(double minCorrectionDb, double refLevelDbm, int* attenIndex,
                                 int* gainIndex) const = 0;

    // Hardware band of a frequency (Hz).
    virtual int BandIndex(double freqHz) const = 0;

    // Linear power of a broadband detector code at freqHz; 0.0 on the smaller model.
    virtual double DetectorPower(double freqHz, int attenIndex, int detectorGain, int code) const = 0;

    int m_deviceType = 0;                        // 1 to 4
    const uint8_t* m_tableImage = nullptr;       // lent by CalibrationData, never freed here
    const uint8_t* m_eepromImage = nullptr;      // lent by CalibrationData, never freed here
    // Degrees Celsius, written by the engines from the instrument's reading before they query.
    // Room temperature until then, so that a query made before any measurement is defined.
    double m_temperature = 25.0;
    bool m_preamp = false;                       // preamplifier on; written by the engines
    // Frequency scale factor of the instrument's reference; the engines divide the frequencies
    // they tune by it. Host threads may store it while an engine thread reads it.
    std::atomic<double> m_timebaseCorrection{1.0};
};
