// Segment processor of the swept engines: one call turns a block of samples into a minimum and a
// maximum spectrum in dB. Segments of N samples start every hop = (window length) / 8 samples;
// each is transformed by the RBW window; video averages run over G consecutive segment spectra
// (G = 8 x videoRatio - 7, at most S); the detector then takes the element-wise minimum and
// maximum of the K = S - G + 1 averages (detector 0) or their mean (any other detector).
//
// With N = 1 (RBW above 210 kHz) one call measures 10 log10 of the mean power of 256 samples
// plus 2.5 dB instead.
//
// Every logarithm is floored at a power of 1e-30 (-300 dB), so silence never reads -inf. With
// the min/max detector over single segments (G = 1) the minimum and maximum are taken on powers
// and only their kept bins are converted to dB: the logarithm keeps the order, so the result is
// the one of converting every segment first.
#pragma once

#include <complex>
#include <memory>

#include "dsp/aligned_array.h"
#include "dsp/fft_state.h"
#include "dsp/vector_ops.h"

class RbwWindow;
class ToneBuffer;

class FftProcessor {
public:
    // bufferLength: samples per call including the 256 skipped ones when skipFirst256 is set.
    // A buffer that cannot hold one segment (or, with N = 1, 256 samples) after the skip is
    // raised so that the samples after the skip hold one: to a whole number of 512-sample blocks
    // including the skip; BufferLength() tells the engine what to acquire.
    FftProcessor(RbwWindow* window, int detector, double videoRatio, int bufferLength, bool skipFirst256);

    FftProcessor(const FftProcessor&) = delete;
    FftProcessor& operator=(const FftProcessor&) = delete;

    // Output bins [first, first + count) only are computed and written by every later call; the
    // other values of minOut and maxOut are left as they are. All N bins until called. Throws
    // std::invalid_argument for a range outside [0, N) or an empty one.
    void KeepBins(int first, int count);

    // Folds the tone into the window for ProcessMixed. The tone must be a pure one (a
    // ToneBuffer's data) of AcquisitionLength() samples at least, skipped ones included: its
    // samples under the first segment are folded, and a later segment differs from them only by
    // a constant phase, which no output unit sees. Throws std::invalid_argument for a short tone.
    void FoldTone(const ToneBuffer& tone);

    // samples: BufferLength() samples, after the 256 skipped ones when the skip is set. With
    // conjugate set they are conjugated in place first (the caller's buffer keeps them so); the
    // N = 1 path never conjugates. Writes the kept values of minOut and of maxOut.
    void Process(std::complex<double>* samples, double* minOut, double* maxOut, bool conjugate) noexcept;

    // As Process of the samples multiplied by the folded tone and then, with conjugate set,
    // conjugated; the samples are only read. FoldTone must have run.
    void ProcessMixed(const std::complex<double>* samples, double* minOut, double* maxOut, bool conjugate) noexcept;

    // Samples one call consumes: after the optional skip on the segment path; with N below 8
    // (mean power) the skipped 256 are counted too.
    int BufferLength() const noexcept { return m_bufferLength; }
    // Samples to acquire for one call, the skipped ones included.
    int AcquisitionLength() const noexcept
    {
        return m_bufferLength - m_skipInLength + (m_skipFirst256 ? 256 : 0);
    }
    int Hop() const noexcept { return m_hop; }
    int SegmentsPerBlock() const noexcept { return m_segmentsPerBlock; }
    int GroupSize() const noexcept { return m_groupSize; }
    int SumCount() const noexcept { return m_sumCount; }
    bool SkipsFirst256() const noexcept { return m_skipFirst256; }

private:
    // The processing after the skip: segments windowed by `window` (the scaled RBW window or
    // its product with a tone), the samples conjugated on the fly when conjugate is set.
    void Run(const std::complex<double>* samples, SplitComplex window, bool conjugate,
             double* minOut, double* maxOut) noexcept;
    void RunMinMax(const std::complex<double>* samples, SplitComplex window, bool conjugate,
                   double* minOut, double* maxOut) noexcept;
    void RunAveraged(const std::complex<double>* samples, SplitComplex window, bool conjugate,
                     double* minOut, double* maxOut) noexcept;
    void MeanPower(const std::complex<double>* samples, double* minOut, double* maxOut) const noexcept;
    // out[j] = |X|^2 of kept bin j of a transform in FFT order.
    void KeptPowers(const std::complex<double>* spectrum, double* out) const noexcept;
    // Small transforms, min/max detector: the segments windowed and transformed a batch at a
    // time; returns the segments measured into low and high (whole batches only).
    int RunMinMaxBatches(const std::complex<double>* samples, SplitComplex window, bool conjugate, double* low,
                         double* high) noexcept;
    void KeepIndices() noexcept;

    RbwWindow* m_window;
    int m_detector;
    int m_bufferLength;
    int m_skipInLength = 0;  // skipped samples counted in m_bufferLength (mean-power path only)
    int m_hop = 0;
    int m_segmentsPerBlock = 0;
    int m_groupSize = 0;
    int m_sumCount = 0;
    bool m_skipFirst256;
    int m_keptFirst = 0;
    int m_keptCount = 0;
    // Powers of the kept bins of one segment.
    AlignedArray<double> m_powers;
    // Transform bin of each kept output bin (batched path).
    AlignedArray<int> m_keptIndex;
    std::unique_ptr<FftState> m_batchFft;
    AlignedArray<std::complex<double>> m_batchIn;
    AlignedArray<std::complex<double>> m_batchOut;
    // S segment spectra followed by K video sums, the kept bins of each, in one block (averaging
    // detectors and video groups only).
    AlignedArray<double> m_spectra;
    // The scaled window times the folded tone, and times its conjugate, each as real and imaginary
    // planes.
    AlignedArray<double> m_mixWindow;
    AlignedArray<double> m_mixWindowConjugate;
};
