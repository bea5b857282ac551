// FIR low-pass and down-sampler over complex doubles: of the filtered stream
// y[n] = sum_{k<T} h[k] x[n-k] it computes only the kept outputs y[0], y[D], y[2D], ... (D the
// factor, n counted from the first input), carrying the previous T-1 inputs from call to call
// (zero at the start) so that consecutive calls filter one continuous stream.
//
// Polyphase overlap-save: the taps fall into D branches of T/D taps and the input into D
// interleaved sequences at the output rate. Each sequence of a frame is transformed into a spectrum
// of M points whose products with its branch's response are summed over the branches (the
// full-rate product spectrum folded D times); one M-point inverse of the sums yields M - T/D + 1
// kept outputs. No discarded output is ever computed, and the transforms shrink with D: the cost
// per input sample falls as the factor rises. M is chosen for the calls the filter expects, so
// that such a call costs as few transform points and products as the sizes allow. The transforms
// are planned by FFTW's estimate, in a few milliseconds: measuring them would hold the process's
// planner for 0.2 to 1 s a size, and with measured plans the IQ decimator ran a quarter faster
// without decimation, a sixth at 2 and no faster at the other decimations.
#pragma once

#include <fftw3.h>

#include <complex>

#include "dsp/aligned_array.h"
#include "dsp/block_mixer.h"

class DecimatingFir {
public:
    // taps non-null, tapsLen > 0 and a multiple of factor, factor >= 1, at most 2^20 taps per
    // branch, expectedInputs >= 0 (the inputs of the calls the filter will mostly see; 0 for no
    // preference); otherwise throws std::invalid_argument. Plans the transforms and zeroes the history.
    DecimatingFir(const std::complex<double>* taps, int tapsLen, int factor, int expectedInputs = 0);
    ~DecimatingFir();

    DecimatingFir(const DecimatingFir&) = delete;
    DecimatingFir& operator=(const DecimatingFir&) = delete;

    // Filters n inputs from src into n / factor outputs at dst; n must be a multiple of the factor
    // (fatal contract). src and dst may be the same array. Allocates nothing. With an output tone,
    // output k is multiplied by outputTone->At(k) as it is written.
    void Filter(const std::complex<double>* src, std::complex<double>* dst, int n,
                const BlockTone* outputTone = nullptr) noexcept;

    // Takes as many new taps as the filter has and zeroes the history.
    void SetTaps(const std::complex<double>* taps) noexcept;

    // Points of every transform the filter runs.
    int FftSize() const noexcept { return m_fftSize; }
    // Transforms of FftSize() points (forward and inverse) that filtering n inputs runs.
    int TransformsFor(int n) const noexcept;

private:
    void FilterFrame(std::complex<double>* dst, int outputs, const BlockTone* outputTone, int firstOutput) noexcept;

    int m_factor;
    int m_branchTaps;
    int m_fftSize;
    int m_maxOutputs;  // kept outputs per frame
    int m_pitch;       // distance between two branches in m_input
    // The input stream split into its D branches, each contiguous (the branch transforms read
    // them at unit stride): branch b element i is the stream's sample D i + b counted from T - 1
    // samples before the frame's first new one. One element past the M transformed ones holds
    // history the next frame needs.
    AlignedArray<std::complex<double>> m_input;
    AlignedArray<std::complex<double>> m_spectra;   // of a group of branches
    AlignedArray<std::complex<double>> m_response;  // the branches' responses, scaled by 1 / M
    AlignedArray<std::complex<double>> m_sum;
    AlignedArray<std::complex<double>> m_output;
    fftw_plan m_forward = nullptr;
    fftw_plan m_inverse = nullptr;
};
