// Single-rate FIR filter state over float, double, complex float or complex double taps:
// y[n] = sum_{k<T} h[k] x[n-k], with the previous T-1 inputs carried from call to call (zero after
// Init), so that consecutive Filter calls filter one continuous stream however it is split.
//
// Long tap sets filter through FFTs (overlap-save, complex double arithmetic), short ones
// directly (accumulating in double precision); the two give the same output within rounding.
// Init allocates everything; Filter allocates nothing.
#pragma once

#include <complex>
#include <memory>

#include "dsp/aligned_array.h"
#include "dsp/fft_state.h"

// Transforms of one size that a piece of processing runs: its cost in units of bare FFTs.
struct TransformCount {
    int size = 0;
    int count = 0;
};

enum class FirMethod {
    Automatic,  // FFT path from kFirFftMinTaps taps on, direct below
    Direct,
    Fft,
};

// Tap count from which the automatic choice filters through FFTs. Measured with bench/vz_dsp.cpp
// (complex double and float taps alike): direct costs about 1.6 ns per tap and sample, the FFT
// path 10 to 14 ns per sample from 8 to 512 taps (23 ns at 2048); they cross near 12 taps.
inline constexpr int kFirFftMinTaps = 16;

template <typename T>
class FirState {
public:
    FirState() = default;
    ~FirState();

    FirState(const FirState&) = delete;
    FirState& operator=(const FirState&) = delete;

    // Copies tapsLen taps (taps non-null and tapsLen > 0 are fatal contracts), prepares the
    // filtering path and zeroes the delay line. May be called again to change the taps.
    void Init(const T* taps, int tapsLen, FirMethod method = FirMethod::Automatic);

    // Filters n samples from src into dst; src and dst may be the same array. Init must have run
    // (fatal contract).
    void Filter(const T* src, T* dst, int n);

    // Zeroes the delay line, as after Init.
    void Reset() noexcept;

    AlignedArray<T> CopyTaps() const;
    int TapsLength() const noexcept { return static_cast<int>(m_taps.size()); }
    bool FiltersThroughFft() const noexcept { return m_fft != nullptr; }
    // Points of each transform of the FFT path; 0 on the direct path.
    int FftSize() const noexcept { return m_fft ? m_fft->Size() : 0; }
    // Transforms (forward and inverse) that one Filter call of n samples runs.
    int TransformsFor(int n) const noexcept;

private:
    void FilterChunkDirect(T* dst, int count) const noexcept;
    // FFT path: the frame is the T-1 previous inputs, the chunk's count new ones, then zeros.
    void LoadFrame(const T* chunk, int count) noexcept;
    void KeepHistory(const T* chunk, int count) noexcept;
    void FilterFrame(T* dst, int count) noexcept;

    bool m_initialised = false;
    AlignedArray<T> m_taps;
    AlignedArray<T> m_reversedTaps;  // direct path: h[T-1-j], so each output is one dot product
    // The previous T-1 inputs, followed on the direct path by room for one chunk of new ones.
    AlignedArray<T> m_history;
    int m_chunkCapacity = 0;
    std::unique_ptr<FftState> m_fft;
    AlignedArray<std::complex<double>> m_response;  // FFT of the taps, scaled for the round trip
    AlignedArray<std::complex<double>> m_frame;
};

extern template class FirState<float>;
extern template class FirState<double>;
extern template class FirState<std::complex<float>>;
extern template class FirState<std::complex<double>>;
