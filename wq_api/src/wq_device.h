// One open generator: the shared serial link, the calibration image cached at open, the carrier
// and level last tuned, and the results of the last waveform setup.
#pragma once

#include <memory>

#include "wq_calibration.h"
#include "wq_usbio.h"

class GeneratorDevice {
public:
    // Reads the 64 calibration pages, each twice, keeping the second answer. A page that gets no
    // complete reply stays erased (0xFF), so a silent generator reads as uncalibrated, serial -1.
    explicit GeneratorDevice(std::shared_ptr<UsbInterface> link);
    GeneratorDevice(const GeneratorDevice&) = delete;
    GeneratorDevice& operator=(const GeneratorDevice&) = delete;

    // Switches RF off (acknowledge ignored) and lets go of the link; the port closes once no
    // other holder keeps it. The object is not used afterwards.
    void Close();

    // Tunes the carrier (Hz) and sets attenuator, IQ scale and trims for the level (dBm). Values
    // outside 80e6..2.55e9 Hz and -80..+13 dBm are clamped. Returns wqStatusNoError,
    // wqStatusSettingClamped, or wqStatusNoDeviceFound when the carrier command was not
    // acknowledged (m_frequency and m_amplitude then keep their values; m_iqScale holds the new
    // scale). The level word is left 0 by the trim; SetCW or a setup sends it again. Both values
    // must be finite.
    [[nodiscard]] int SetFrequencyAmplitude(double frequency, double amplitude);

    // Unmodulated carrier at the current IQ scale; true when acknowledged.
    [[nodiscard]] bool SetCW();

    // Sends the IQ trims x16, saturated to 16 bits, after a level word of 0. Acknowledge ignored.
    void TrimIQ(int trimA, int trimB);

    // Erases the generator's calibration flash: wqStatusNoError when acknowledged, and the cache
    // is erased too; else wqStatusNullPointer and the cache is kept.
    [[nodiscard]] int EraseCalFlash();

    void SetIQNullValue(int nullA, int nullB)
    {
        m_nullA = nullA;
        m_nullB = nullB;
    }

    UsbInterface& Link() { return *m_link; }
    const CalibrationTable& Calibration() const { return *m_calibration; }
    int SerialNumber() const { return m_calibration->SerialNumber(); }

    double Frequency() const { return m_frequency; }
    double Amplitude() const { return m_amplitude; }
    double IqScale() const { return m_iqScale; }
    double ClockError() const { return m_clockError; }
    double SymbolRate() const { return m_symbolRate; }
    double SampleClock() const { return m_sampleClock; }
    double PulsePeriod() const { return m_pulsePeriod; }
    double PulseWidth() const { return m_pulseWidth; }

private:
    std::shared_ptr<UsbInterface> m_link;
    std::unique_ptr<CalibrationTable> m_calibration;
    double m_frequency = 1e9;    // Hz, carrier last tuned
    double m_amplitude = -30.0;  // dBm, level last set
    double m_iqScale = 1.0;      // linear IQ scale of the current level
    int32_t m_nullA = 0;  // offsets added to the table A and B samples of the IQ setups
    int32_t m_nullB = 0;
    double m_clockError = 0.0;   // |wanted - achieved| / wanted of the last sample clock
    double m_symbolRate = 0.0;   // Hz, achieved symbol or modulation rate of the last setup
    double m_sampleClock = 0.0;  // Hz, achieved sample clock of the last setup
    double m_pulsePeriod = 0.0;  // s, of the last pulse setup
    double m_pulseWidth = 0.0;   // s
};
