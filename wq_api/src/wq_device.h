// One open generator: the shared serial link, the calibration image cached at open, the carrier
// and level last tuned, and the results of the last waveform setup.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "wq_calibration.h"
#include "wq_usbio.h"

class GeneratorDevice {
public:
    // Reads the 64 calibration pages, each twice, keeping the last complete answer. A page that
    // gets no complete reply stays erased (0xFF), and the image then counts as uncalibrated: a
    // silent generator reads as uncalibrated, serial -1.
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
    // scale); the level-0 and trim commands do not count here. The level word is left 0 by the
    // trim; SetCW or a setup sends it again. Both values must be finite.
    [[nodiscard]] int SetFrequencyAmplitude(double frequency, double amplitude);

    // Waveform setups. Each replaces what the generator played before and returns wqStatusNoError
    // or wqStatusSettingClamped; arguments are finite and checked by the exports. The carrier and
    // level that the caller set stay the device's settings: offsets that a setup needs (FM, sweep
    // and FSK carrier shift, pulse level -3 dB, multitone half-spacing shift, peak-normalisation
    // level raise) are derived from them and go to the generator only, so a repeated setup gives
    // the same output. A setup that finds the generator tuned away from those settings by an
    // earlier one tunes it back first. Samples beyond 16 bits saturate (reported as clamped).
    // A command that the generator does not take ends the setup there: the generator may then
    // hold the new clock beside the old or a partly written table, so its output is switched off
    // and the results read 0 as after open; the status is the one the arguments give all the same.
    // The next setup or CW tunes the carrier again, which switches the output back on.
    // Modulation setups: wq_device_modulation.cpp.
    [[nodiscard]] int SetAM(double rate, double depthPercent, int shape);
    [[nodiscard]] int SetFM(double rate, double deviation, int shape);  // deviation > 0
    [[nodiscard]] int SetPulse(double period, double width);
    // Symbol setups: wq_device_digital.cpp. At least 2 symbols; PSK modulation 0..11.
    [[nodiscard]] int SetPSK(double rate, int modulation, int filter, double parameter, std::span<const int> symbols);
    [[nodiscard]] int SetVSB(double rate, std::span<const int> symbols);
    [[nodiscard]] int SetASK(double rate, int filter, double parameter, double depth, std::span<const int> bits);
    [[nodiscard]] int SetFSK(double rate, int filter, double parameter, double index, std::span<const int> bits);  // index > 0
    // Table setups: wq_device_multitone.cpp.
    [[nodiscard]] int SetMultitone(int toneCount, double spacing, double notchWidth, int phaseMode);
    // 1..2048 samples each; rate 53334..1.8e8 Hz.
    [[nodiscard]] int SetCustomIQ(double rate, std::span<const double> samplesA, std::span<const double> samplesB,
                                  int period);

    // Scales both tables to an RMS magnitude of m_iqScale x 16384.
    void NormalizeRms(std::span<double> tableA, std::span<double> tableB) const;
    // Brings a peak magnitude above 32650 down to about 24000 and raises the generator's level by
    // the same ratio (from the caller's level, also above +13 dBm); clips what is still above
    // 32650. 1 when it had to clip.
    [[nodiscard]] int NormalizePeak(std::span<double> tableA, std::span<double> tableB);

    // Unmodulated carrier at the caller's carrier and level, 1 GHz and -30 dBm until the caller
    // sets them. It tunes first wherever the generator may not play that carrier: before the first
    // tuning after open, after an RF off, a setup that left the generator elsewhere, or a tuning
    // not taken whole. wqStatusNoError when the generator took every command, so that the carrier
    // plays; else wqStatusNoDeviceFound, with the output off and the results cleared as after a
    // failed setup.
    [[nodiscard]] int SetCW();

    // Switches the output off (acknowledge ignored); the next setup or CW tunes again, since only
    // a carrier command switches the output on.
    void RfOff();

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
    struct FmClock {
        int length;        // table entries played
        int divider;       // clocks per entry
        double wanted;     // Hz, sample clock asked for
    };
    struct SymbolFrame;
    class SetupRun;

    // What Tune's result stands for. The caller's own carrier and level report the carrier command
    // alone; a setup's or CW's tuning counts each of its commands like the setup's others.
    enum class TuneReport {
        CarrierOnly,   // level 0, trims and carrier all go out; true when the carrier was taken
        EveryCommand,  // stops at the first command not taken; true when all were
    };
    // Tunes the generator to a carrier (clamped to the synthesizer's range) and a level without
    // changing the caller's settings: level word 0, IQ trims, carrier and attenuator. The level is
    // taken as the setups compute it, also beyond -80..+13 dBm (pulse 3 dB below the lowest level,
    // peak normalisation above the highest): the attenuator step, the level word and the table
    // words saturate where the instrument cannot follow. A tuning with any command not taken is
    // sent again by the next setup or CW, whatever it reports.
    // Within a setup that already lost a command, it computes the level (m_iqScale) but sends
    // nothing and returns false.
    [[nodiscard]] bool Tune(double frequency, double amplitude, TuneReport report);
    // Tunes back to the caller's carrier and level when an earlier setup left the generator
    // elsewhere; false when that tuning was not acknowledged.
    [[nodiscard]] bool RestoreRequestedTuning();
    // Programs the sample clock nearest to `wanted` (800 kHz..180 MHz), records m_sampleClock
    // and m_clockError, and returns the achieved clock.
    double ProgramSampleClock(double wanted);
    // Folds the outcome of a step of the running setup into m_setupIntact.
    void Require(bool acknowledged) { m_setupIntact = m_setupIntact && acknowledged; }
    // Sends one command of the running setup unless an earlier one was not acknowledged.
    template <class Command>
    void Send(Command command)
    {
        if (m_setupIntact) m_setupIntact = command();
    }
    // Output off (best effort: a generator that is gone takes this neither), results cleared, and
    // the tuning marked for the next setup or CW to send again.
    void AbandonSetup();
    FmClock ChooseFmClock(double rate);
    // FM-path playback of a frequency-word table: carrier retune, table, output-level registers,
    // FM playback configuration.
    void PlayFmTable(std::span<const int16_t, kFmTableLength> table, double carrier, const FmPlaybackConfig& config);
    // IQ-path playback: level, both tables, playback configuration.
    void PlayIqTables(std::span<const int16_t, kIqTableLength> tableA, std::span<const int16_t, kIqTableLength> tableB,
                      const PlaybackConfig& config);
    SymbolFrame FrameFor(int count, double rate) const;
    // Programs the sample clock of a symbol frame and records the achieved symbol rate.
    void StartSymbolClock(const SymbolFrame& frame);
    // Finishing of the PSK and 8-VSB tables (first N samples): RMS normalisation, compensation,
    // peak normalisation, null offsets, clipping to 16 bits; table A's words then delayed by
    // `delayA` samples, circularly; then played with the frame's playback configuration.
    void PlaySymbolTables(std::span<double> tableA, std::span<double> tableB, const SymbolFrame& frame, size_t delayA);

    std::shared_ptr<UsbInterface> m_link;
    std::unique_ptr<CalibrationTable> m_calibration;
    double m_frequency = 1e9;    // Hz, carrier the caller set
    double m_amplitude = -30.0;  // dBm, level the caller set
    double m_iqScale = 1.0;      // linear IQ scale of the level the generator is tuned to
    int32_t m_nullA = 0;  // offsets added to the table A and B samples of the IQ setups
    int32_t m_nullB = 0;
    double m_clockError = 0.0;   // |wanted - achieved| / wanted of the last sample clock
    double m_symbolRate = 0.0;   // Hz, achieved symbol or modulation rate of the last setup
    double m_sampleClock = 0.0;  // Hz, achieved sample clock of the last setup
    double m_pulsePeriod = 0.0;  // s, of the last pulse setup
    double m_pulseWidth = 0.0;   // s
    double m_tunedFrequency = 1e9;  // Hz and dBm of the last tuning sent to the generator
    double m_tunedAmplitude = -30.0;
    bool m_tuneAcknowledged = false;  // false: the generator may not be tuned as above, or its output is off
    bool m_setupIntact = true;       // false once the running setup lost a command; true outside setups
    PlaybackConfig m_playbackConfig{};  // the IQ playback last stored by a setup
    std::array<double, kIqTableLength> m_customA{};  // last custom IQ samples, zero past their count
    std::array<double, kIqTableLength> m_customB{};
};

// Scope of one waveform setup or CW: its commands go out while every one before them was
// acknowledged, and a run that lost one is abandoned when it finishes. Also when the run leaves by
// an exception, the commands of later calls go out again.
class GeneratorDevice::SetupRun {
public:
    explicit SetupRun(GeneratorDevice& device) : m_device(device) { m_device.m_setupIntact = true; }
    ~SetupRun() { m_device.m_setupIntact = true; }
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;

    // The setup's status, after the abandon of a setup that lost a command.
    [[nodiscard]] int Finish(int status)
    {
        if (!m_device.m_setupIntact) m_device.AbandonSetup();
        return status;
    }

private:
    GeneratorDevice& m_device;
};
