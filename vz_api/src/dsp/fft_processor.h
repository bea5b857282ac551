// Segment processor of the swept engines: one call turns a block of samples into a minimum and a
// maximum spectrum in dB. Segments of N samples start every hop = (window length) / 8 samples;
// each is transformed by the RBW window; video averages run over G consecutive segment spectra
// (G = 8 x videoRatio - 7, at most S); the detector then takes the element-wise minimum and
// maximum of the K = S - G + 1 averages (detector 0) or their mean (any other detector).
//
// With N = 1 (RBW above 210 kHz) one call measures 10 log10 of the mean power of 256 samples
// plus 2.5 dB instead.
#pragma once

#include <complex>

#include "dsp/aligned_array.h"

class RbwWindow;

class FftProcessor {
public:
    // bufferLength: samples per call including the 256 skipped ones when skipFirst256 is set.
    // A buffer that cannot hold one segment (or, with N = 1, 256 samples) after the skip is
    // raised so that the samples after the skip hold one: to a whole number of 512-sample blocks
    // including the skip; BufferLength() tells the engine what to acquire.
    FftProcessor(RbwWindow* window, int detector, double videoRatio, int bufferLength, bool skipFirst256);

    FftProcessor(const FftProcessor&) = delete;
    FftProcessor& operator=(const FftProcessor&) = delete;

    // samples: BufferLength() samples, after the 256 skipped ones when the skip is set. With
    // conjugate set they are conjugated in place first (the caller's buffer keeps them so); the
    // N = 1 path never conjugates. Writes N values to minOut and to maxOut.
    void Process(std::complex<double>* samples, double* minOut, double* maxOut, bool conjugate) noexcept;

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
    RbwWindow* m_window;
    int m_detector;
    int m_bufferLength;
    int m_skipInLength = 0;  // skipped samples counted in m_bufferLength (mean-power path only)
    int m_hop = 0;
    int m_segmentsPerBlock = 0;
    int m_groupSize = 0;
    int m_sumCount = 0;
    bool m_skipFirst256;
    // S segment spectra followed by K video sums, N doubles each, in one block.
    AlignedArray<double> m_spectra;
};
