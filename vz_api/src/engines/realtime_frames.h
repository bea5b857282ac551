// Real-time frames: the geometry of a real-time measurement and the building of its frames from
// a stream of windowed FFTs, without threads or locks (the engine owns those).
//
// A frame holds the minimum and maximum linear power per sweep point over F FFTs (both the
// average with the average detector), a moving hit image (the hit histograms of the last 39
// frames, per column of B sweep points and 256 levels) and a persistence image. Images are stored
// column by column: pixel (column c, level r) is element c x 256 + r. Frames go into 32 slots in
// turn; the history of per-frame histograms holds 40 entries.
#pragma once

#include <array>
#include <complex>
#include <cstdint>

#include "dsp/aligned_array.h"

struct RealTimeGeometry {
    int32_t fftSize = 0;        // N
    double binSize = 0.0;       // Hz, fs / N
    int32_t hop = 0;            // samples from one FFT to the next
    double poiSeconds = 0.0;    // probability-of-intercept time, (N + hop) / fs
    int32_t fftsPerFrame = 0;   // F, at least 1
    int32_t points = 0;         // len, sweep points
    int32_t firstBin = 0;       // FFT bin of sweep point 0
    double startFreq = 0.0;     // Hz, frequency of sweep point 0
    int32_t frameWidth = 0;     // W, columns
    int32_t binsPerColumn = 0;  // B = len / W, a power of two
};

// Geometry for an FFT size N (a power of two, 256 to 16384), span (Hz), FFT advance as a fraction
// of N, frame rate (frames per second) and centre (Hz). Sweep point i holds the FFT bin
// firstBin + i, at startFreq + i x binSize: for odd lengths too, the first bin is N/2 - len/2 so
// that bin N/2 (the tuned centre) is point len/2, the point the start frequency is counted from.
// Throws std::invalid_argument for values no start lets through (N, advance, rate, span).
RealTimeGeometry PlanRealTime(int fftSize, double span, double advance, int frameRate, double centerFreq);

// Level values (dBm) to pixel levels: the integer nearest to (v - (ref - range)) x 256 / range,
// within 0..255; minus infinity and NaN give 0, values beyond the top give 255. src is
// overwritten. Both arrays 16-byte aligned (fatal assertion otherwise).
void SpectrumToPixelsLog(float* src, int32_t* dst, int len, float range, float ref);
// Level values (mV) to pixel levels: 0 mV is level 0, the reference level in millivolts 255.
// range is not used. Same saturation and alignment rules.
void SpectrumToPixelsLinear(float* src, int32_t* dst, int len, float range, float ref);

class RealTimeFrames {
public:
    static constexpr int kSlots = 32;
    static constexpr int kHistory = 40;
    static constexpr int kLevels = 256;
    // Frames summed into a hit image.
    static constexpr int kMovingFrames = kHistory - 1;
    // The age of a pixel no frame of the moving window hit; every other age is below 39.
    static constexpr int kNoHit = 255;

    // Allocates every slot, image and work array; the images start at zero. Throws
    // std::invalid_argument for a geometry whose sweep points leave the FFT or do not fill W
    // columns of B points, or whose frame could count 2^16 levels in one pixel.
    RealTimeFrames(const RealTimeGeometry& geometry, bool averageDetector, bool logScale, double refDbm,
                   double rangeDb);
    RealTimeFrames(const RealTimeFrames&) = delete;
    RealTimeFrames& operator=(const RealTimeFrames&) = delete;

    // Per-point corrections in dB (len values); read by AddSpectrum and CopyFrame, set before the
    // first spectrum.
    void SetCorrections(const double* correctionDb);

    // Takes one FFT (N values, halves swapped: bin N/2 is the tuned centre) into the frame being
    // built. Returns true when it completed that frame: the build slot has then moved on.
    bool AddSpectrum(const std::complex<double>* spectrum) noexcept;

    // The slot being built, 0..31.
    [[nodiscard]] int BuildSlot() const noexcept { return m_buildSlot; }

    // Copies a built slot; a null output is skipped. Sweeps in dBm (len floats each), the density
    // (hits over the moving window / (40 B F)) and persistence as 256 rows of W floats, row 0 at
    // the bottom of the display.
    void CopyFrame(int slot, float* minSweep, float* maxSweep, float* hitDensity, float* persistence) const noexcept;

    [[nodiscard]] const RealTimeGeometry& Geometry() const noexcept { return m_geometry; }

private:
    void PixelLevels(const float* power) noexcept;
    void CountLevels() noexcept;
    void CompleteFrame() noexcept;
    void CopySweep(const float* power, float* out) const noexcept;
    [[nodiscard]] size_t ImageSize() const noexcept { return static_cast<size_t>(m_framePixels); }
    [[nodiscard]] uint16_t* HistoryEntry(int index) noexcept
    {
        return m_hitHistory.data() + static_cast<size_t>(index) * ImageSize();
    }

    RealTimeGeometry m_geometry;
    bool m_average;
    bool m_logScale;
    float m_ref;
    float m_range;
    int m_framePixels;  // W x 256
    AlignedArray<float> m_correction;       // dB per point
    AlignedArray<float> m_linearFactor;     // 223.6 x 10^(correction / 20) per point
    AlignedArray<float> m_lo;
    AlignedArray<float> m_hi;
    AlignedArray<float> m_power;            // len: the sweep points of one FFT
    AlignedArray<int32_t> m_levels;         // len: their pixel levels
    AlignedArray<float> m_minSweep;         // 32 slots of len linear powers
    AlignedArray<float> m_maxSweep;
    // 40 per-frame histograms. The frame being built counts its FFTs' levels straight into entry
    // m_historyIndex, so no frame keeps its len x F levels. A frame counts at most B x F levels per
    // pixel, which the settings' limits keep below 2^16 (about 3800 at most).
    AlignedArray<uint16_t> m_hitHistory;
    AlignedArray<int32_t> m_hitImage;       // 32 slots
    // 32 slots of frames since each pixel's last hit: persistence decays by a constant factor per
    // frame, so the age gives it, and takes a quarter of the memory a float would.
    AlignedArray<uint8_t> m_persistAge;
    std::array<float, kNoHit + 1> m_persistByAge{};
    int m_fftCount = 0;
    int m_buildSlot = 0;
    int m_historyIndex = 0;
};
