// Per-handle measurement settings: defaults, limits per device type, and the validation of the
// configuration exports. Each Config method checks, clamps and stores its arguments and returns
// the status its export reports; an error stores nothing. Non-finite arguments are refused
// (vzStatusInvalidParameter) everywhere: they would pass every range check and reach integer
// conversions, allocation sizes and the synthesizer planner's loops downstream.
#pragma once

#include <cstdint>

#include "vz_api.h"

// Highest IQ filter bandwidth (Hz) for a decimation of 2^decimationLog2; 250 kHz outside 0 to 7.
double MaxIQBandwidth(int decimationLog2);

class DeviceSettings {
public:
    DeviceSettings();

    // Writes the default of every field that has one. m_audioCenterFreq and the four
    // engine-written indices keep their values.
    void SetDefaults();
    // Copies every field of source except the four engine-written indices.
    void CopyFrom(const DeviceSettings& source);
    // Limits of the model: K7 (types 1, 2) 1 Hz to 4.4 GHz, K9 (types 3, 4) 100 kHz to 13 GHz.
    // Any other type leaves the limits unchanged and returns false.
    bool SetFrequencyLimits(int deviceType);

    [[nodiscard]] vzStatus ConfigAcquisition(int detector, int scale);
    [[nodiscard]] vzStatus ConfigCenterSpan(double center, double span);
    [[nodiscard]] vzStatus ConfigLevel(double refLevel);
    [[nodiscard]] vzStatus ConfigGainAtten(int atten, int gain, bool preamp);
    [[nodiscard]] vzStatus ConfigSweepCoupling(double rbw, double vbw, bool imageReject);
    [[nodiscard]] vzStatus ConfigRBWShape(int shape);
    [[nodiscard]] vzStatus ConfigProcUnits(int units);
    // Clamps the bandwidth silently: vzStatusNoError also when clamped.
    [[nodiscard]] vzStatus ConfigIQ(int decimation, double bandwidth);
    // Refuses bandwidths, cut-offs and time constant that are not positive, and a centre outside
    // the model's limits: they would divide by zero, design empty filters or leave the planner
    // without an LO.
    [[nodiscard]] vzStatus ConfigAudio(int audioType, double centerFreq, double ifBandwidth, double lowPassFreq,
                                       double highPassFreq, double fmDeemphasis);
    [[nodiscard]] vzStatus ConfigRealTime(double frameScale, int frameRate);
    [[nodiscard]] vzStatus ConfigRealTimeOverlap(double advance);
    // Clamps the points silently: vzStatusNoError also when clamped.
    [[nodiscard]] vzStatus ConfigTgSweep(int points, bool highDynamicRange, bool highSensitivity);

    vzDetector m_detector{};
    vzScale m_scale{};
    double m_centerFreq{};  // Hz
    double m_span{};        // Hz
    double m_startFreq{};   // Hz, centre minus half the span
    double m_stopFreq{};    // Hz, centre plus half the span
    double m_refLevel{};    // dBm, at most 20
    int32_t m_attenuation{};  // -1 automatic, else attenuator index 0 to 3
    int32_t m_gain{};         // -1 automatic, else gain index 0 to 2
    bool m_preamp{};
    double m_rbw{};  // Hz, 0.1 to 6e6
    double m_vbw{};  // Hz, 0.1 to m_rbw
    bool m_imageReject{};
    vzRbwShape m_rbwShape{};
    vzProcUnits m_procUnits{};
    int32_t m_iqDecimationLog2{};  // 0 to 7
    double m_iqBandwidth{};        // Hz, 100 to MaxIQBandwidth(m_iqDecimationLog2)
    vzAudioType m_audioType{};
    double m_audioCenterFreq{};    // Hz
    double m_audioIfBandwidth{};   // Hz
    double m_audioLowPassFreq{};   // Hz
    double m_audioHighPassFreq{};  // Hz
    double m_fmDeemphasis{};       // microseconds
    double m_rtFrameScale{};       // 10 to 200
    int32_t m_rtFrameRate{};       // frames per second, 4 to 30
    double m_rtOverlap{};          // FFT advance as a fraction of the FFT length, 0.125 to 10
    // Written by the engines into the working copy only.
    int32_t m_attenIndex{};
    int32_t m_gainIndex{};
    int32_t m_attenIndex2{};  // second setting of engines that measure twice
    int32_t m_gainIndex2{};
    int32_t m_tgSweepPoints{};  // 10 to 1024
    bool m_tgHighDynamicRange{};
    bool m_tgHighSensitivity{};
    double m_minFreq{};  // Hz, lowest frequency of the model
    double m_maxFreq{};  // Hz, highest frequency of the model
    bool m_logScale{};   // traces in dBm; false: millivolts
};
