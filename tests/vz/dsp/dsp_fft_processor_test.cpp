/*
 * Tests FftProcessor, which reduces a block of complex samples to per-bin minimum and maximum
 * readings through an RbwWindow. Most tests build a window and a processor, call Process (or
 * KeepBins and FoldTone followed by ProcessMixed), and compare the result with a reference. The
 * reference is either a second RbwWindow processing single segments that start after the first 256
 * samples, or the same block mixed by hand beforehand. The cases cover the no-FFT mean-power path,
 * detector 0 (min/max over video-averaged groups) against the mean detectors, the unit
 * conversions, conjugation, batched small FFTs, buffer sizing, and silence reading -300 dB rather
 * than -inf or NaN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "dsp/aligned_array.h"
#include "dsp_reference.h"
#include "dsp/fft_processor.h"
#include "dsp/rbw_window.h"
#include "dsp/tone_buffer.h"
#include "param_names.h"

namespace {

using dsp_reference::Complex;
using dsp_reference::ToAligned;

// Sample rate given to every RbwWindow; the FFT sizes the tests assert, such as 8 points at an RBW
// of 200000, follow from it together with the RBW.
constexpr double kFs = 486111.1111111111;

// Plain 10·log10 with no floor, unlike the processor's -300 dB; the tests use it only to build
// expected values.
double Db(double power) { return 10.0 * std::log10(power); }

TEST(FftProcessor, WithoutFftMeasuresMeanPowerOfTheSamplesAfterTheSkip)
{
    // At an RBW of 250000 there is no FFT, so each output is a single double, passed by address
    // below.
    RbwWindow window(250000, 1, kFs, kProcUnitsAverageDb, false);
    FftProcessor processor(&window, 0, 1.0, 512, true);
    // Without segments the skipped samples stay counted in the buffer length.
    EXPECT_EQ(processor.BufferLength(), 512);
    EXPECT_EQ(processor.AcquisitionLength(), 512);
    // The skipped first 256 samples hold power 10000 and would dominate the mean if they were
    // counted; the rest have magnitude 0.5 and power 0.25, so the reading must be Db(0.25) + 2.5.
    std::vector<Complex> v(512, Complex(100.0, 0.0));
    for (size_t i = 256; i < 512; ++i) v[i] = std::polar(0.5, 0.1 * static_cast<double>(i));
    AlignedArray<Complex> samples = ToAligned(v);
    double minOut = 0, maxOut = 0;
    processor.Process(samples.data(), &minOut, &maxOut, true);
    EXPECT_NEAR(minOut, Db(0.25) + 2.5, 1e-9);
    EXPECT_EQ(minOut, maxOut);
    EXPECT_EQ(samples[300], v[300]) << "the power path does not conjugate";
}

// A tone on a bin whose amplitude steps from 1 to 2 half-way through the block: the detector's
// minimum is the quiet segments' power 2 (+3.01 dB), its maximum the loud ones' 8 (+9.03 dB), and
// its average lies between, in every unit. (The confined Gaussian has no negative weights, so
// the segments across the step lie between the two.)
TEST(FftProcessor, MinMaxDetectorSpansTheQuietAndTheLoudSegments)
{
    for (int units : {0, 1, 2}) {
        RbwWindow window(20000, 2, kFs, units, false);
        const int n = window.FftSize();
        // 256 samples are skipped and 1024 analysed, matching the references below, which start
        // their segments at sample 256.
        FftProcessor processor(&window, 0, 1.0, 1024 + 256, true);
        ASSERT_EQ(processor.GroupSize(), 1);
        // A tone of 10/n cycles per sample lands ten bins above the centre bin n/2, where the
        // checks below read it.
        std::vector<Complex> v = dsp_reference::Tone(1024 + 256, 10.0 / n);
        // The amplitude doubles from sample 768, which is the 512th analysed sample, so the power
        // quadruples from 2 to 8.
        for (size_t i = 256 + 512; i < v.size(); ++i) v[i] *= 2.0;
        AlignedArray<Complex> samples = ToAligned(v);
        std::vector<double> minOut(static_cast<size_t>(n)), maxOut(static_cast<size_t>(n));
        processor.Process(samples.data(), minOut.data(), maxOut.data(), false);
        EXPECT_NEAR(minOut[static_cast<size_t>(n / 2 + 10)], Db(2.0), 1e-6) << "units " << units;
        EXPECT_NEAR(maxOut[static_cast<size_t>(n / 2 + 10)], Db(8.0), 1e-6) << "units " << units;

        // Detector 2 gives a single average, so min and max come out equal.
        FftProcessor average(&window, 2, 1.0, 1024 + 256, true);
        average.Process(samples.data(), minOut.data(), maxOut.data(), false);
        EXPECT_EQ(minOut, maxOut);
        // The average must lie more than 1 dB inside both extremes, since it takes in quiet, loud
        // and straddling segments.
        EXPECT_GT(minOut[static_cast<size_t>(n / 2 + 10)], Db(2.0) + 1.0);
        EXPECT_LT(minOut[static_cast<size_t>(n / 2 + 10)], Db(8.0) - 1.0);
    }
}

// units selects the dB conversion (see toDb). Detector 0 is min/max and any other value is the
// mean, with detector 1 averaging every segment as one group. videoRatio sets the group size
// otherwise.
struct DetectorCase {
    int units;
    int detector;
    double videoRatio;
};

class FftProcessorDetector : public testing::TestWithParam<DetectorCase> {};

// Against a brute-force reference built from the window alone: segments every hop, video
// averages over G segments by plain summing, then min/max or mean, then the units' dB.
TEST_P(FftProcessorDetector, MatchesBruteForceSegmentAveraging)
{
    const DetectorCase c = GetParam();
    RbwWindow window(20000, 1, kFs, c.units, false);
    RbwWindow reference(20000, 1, kFs, c.units, false);
    const int n = window.FftSize();
    const int length = 4 * 512;
    FftProcessor processor(&window, c.detector, c.videoRatio, length + 256, true);
    // Segments overlap by seven eighths. For example, n = 128 gives hop 16 and s = (2048 − 128)/16
    // + 1 = 121 segments in the 2048 analysed samples.
    const int hop = n / 8;
    const int s = (length - n) / hop + 1;
    ASSERT_EQ(processor.Hop(), hop);
    ASSERT_EQ(processor.SegmentsPerBlock(), s);
    // Group size is 8·videoRatio − 7, clamped to between 1 and s, except that detector 1 takes all
    // s. With s = 121: a ratio of 2 gives 9, a ratio of 100 gives 793 capped to 121, and a ratio
    // of -4 gives -39 raised to 1.
    const int g = c.detector == 1 ? s : std::min(s, std::max(1, static_cast<int>(8 * c.videoRatio - 7)));
    ASSERT_EQ(processor.GroupSize(), g);
    // Groups slide one segment at a time, so there are s − g + 1 of them, for example 121 − 9 + 1
    // = 113.
    const int k = s - g + 1;

    const std::vector<Complex> noise = dsp_reference::RandomSignal<Complex>(static_cast<size_t>(length + 256), 42);
    AlignedArray<Complex> samples = ToAligned(noise);
    std::vector<std::vector<double>> segments(static_cast<size_t>(s), std::vector<double>(static_cast<size_t>(n)));
    // Segment i starts at 256 + i·hop, past the skipped samples; the reference window gives its
    // per-bin values before any conversion to dB.
    for (int i = 0; i < s; ++i) reference.Process(samples.data() + 256 + i * hop, segments[static_cast<size_t>(i)].data());

    std::vector<double> expectedMin(static_cast<size_t>(n), INFINITY), expectedMax(static_cast<size_t>(n), -INFINITY),
        expectedMean(static_cast<size_t>(n), 0.0);
    // For each bin, averages every run of g consecutive segments by plain summing, then records
    // the smallest, the largest and the mean of those averages.
    for (int j = 0; j < k; ++j) {
        for (int bin = 0; bin < n; ++bin) {
            double sum = 0;
            for (int i = j; i < j + g; ++i) sum += segments[static_cast<size_t>(i)][static_cast<size_t>(bin)];
            const double avg = sum / g;
            expectedMin[static_cast<size_t>(bin)] = std::min(expectedMin[static_cast<size_t>(bin)], avg);
            expectedMax[static_cast<size_t>(bin)] = std::max(expectedMax[static_cast<size_t>(bin)], avg);
            expectedMean[static_cast<size_t>(bin)] += avg / k;
        }
    }
    // Any detector other than 0 reports the mean of the group averages in both outputs.
    if (c.detector != 0) expectedMin = expectedMax = expectedMean;
    // The conversion is applied after averaging: units 0 keep the value, units 1 take Db of its
    // square, and units 2 take Db of it.
    auto toDb = [&](double v) { return c.units == 0 ? v : c.units == 1 ? Db(v * v) : Db(v); };

    std::vector<double> minOut(static_cast<size_t>(n)), maxOut(static_cast<size_t>(n));
    processor.Process(samples.data(), minOut.data(), maxOut.data(), false);
    for (int bin = 0; bin < n; ++bin) {
        EXPECT_NEAR(minOut[static_cast<size_t>(bin)], toDb(expectedMin[static_cast<size_t>(bin)]), 1e-9) << bin;
        EXPECT_NEAR(maxOut[static_cast<size_t>(bin)], toDb(expectedMax[static_cast<size_t>(bin)]), 1e-9) << bin;
    }
    if (c.detector == 0 && g < s) {
        int differ = 0;
        for (int bin = 0; bin < n; ++bin) differ += minOut[static_cast<size_t>(bin)] < maxOut[static_cast<size_t>(bin)];
        EXPECT_EQ(differ, n) << "on noise the minimum lies below the maximum in every bin";
    }
}

// Covers each unit with min/max; video ratios of 1 to 3, one capped at s (100) and one raised to 1
// (-4); and detectors 1, 3 and 5 on the mean path.
INSTANTIATE_TEST_SUITE_P(Cases, FftProcessorDetector,
                         testing::Values(DetectorCase{0, 0, 1.0}, DetectorCase{0, 0, 2.0}, DetectorCase{1, 0, 2.0},
                                         DetectorCase{2, 0, 3.0}, DetectorCase{2, 1, 2.0}, DetectorCase{0, 5, 2.0},
                                         DetectorCase{1, 3, 1.0}, DetectorCase{2, 0, 100.0},
                                         DetectorCase{2, 0, -4.0}),
                         [](const testing::TestParamInfo<DetectorCase>& info) {
                             return "Units" + std::to_string(info.param.units) + "_Detector" +
                                    std::to_string(info.param.detector) + "_Video" +
                                    paramnames::Number(info.param.videoRatio);
                         });

// Small transforms run in batches: over a block of several batches and a remainder, the min/max
// detector still takes each bin's extremes over every segment, in every unit.
TEST(FftProcessor, BatchedSmallTransformsMatchTheSegmentBySegmentExtremes)
{
    // With n = 16 the processor runs its transforms in batches; the block spans several batches
    // plus a remainder.
    for (int units : {0, 1, 2}) {
        RbwWindow window(100000, 1, kFs, units, true);
        RbwWindow reference(100000, 1, kFs, units, true);
        const int n = window.FftSize();
        ASSERT_EQ(n, 16);
        const int length = 4 * 512;
        FftProcessor processor(&window, 0, 1.0, length + 256, true);
        ASSERT_EQ(processor.GroupSize(), 1);
        const int hop = processor.Hop();
        const int s = processor.SegmentsPerBlock();
        ASSERT_EQ(s, (length - n) / hop + 1);

        const std::vector<Complex> noise = dsp_reference::RandomSignal<Complex>(static_cast<size_t>(length + 256), 9);
        AlignedArray<Complex> samples = ToAligned(noise);
        // Per-bin extremes over single segments; with a group size of 1 these are exactly what the
        // min/max detector must report.
        std::vector<double> low(static_cast<size_t>(n), INFINITY), high(static_cast<size_t>(n), -INFINITY);
        std::vector<double> segment(static_cast<size_t>(n));
        for (int i = 0; i < s; ++i) {
            reference.Process(samples.data() + 256 + i * hop, segment.data());
            for (size_t bin = 0; bin < segment.size(); ++bin) {
                low[bin] = std::min(low[bin], segment[bin]);
                high[bin] = std::max(high[bin], segment[bin]);
            }
        }
        auto toDb = [&](double v) { return units == 0 ? v : units == 1 ? Db(v * v) : Db(v); };
        std::vector<double> minOut(static_cast<size_t>(n)), maxOut(static_cast<size_t>(n));
        processor.Process(samples.data(), minOut.data(), maxOut.data(), false);
        for (size_t bin = 0; bin < segment.size(); ++bin) {
            EXPECT_NEAR(minOut[bin], toDb(low[bin]), 1e-9) << "units " << units << " bin " << bin;
            EXPECT_NEAR(maxOut[bin], toDb(high[bin]), 1e-9) << "units " << units << " bin " << bin;
        }
    }
}

TEST(FftProcessor, SingleFftUsesOnlyTheFirstSegment)
{
    RbwWindow window(20000, 1, kFs, kProcUnitsSingleFft, false);
    RbwWindow reference(20000, 1, kFs, kProcUnitsSingleFft, false);
    const int n = window.FftSize();
    FftProcessor processor(&window, 0, 4.0, 2048 + 256, true);
    std::vector<Complex> v = dsp_reference::RandomSignal<Complex>(2048 + 256, 9);
    // Every sample after the first segment is set to 1000, which would dominate any reading that
    // took a later segment into account.
    for (size_t i = 256 + static_cast<size_t>(n); i < v.size(); ++i) v[i] = 1000.0;
    AlignedArray<Complex> samples = ToAligned(v);
    std::vector<double> minOut(static_cast<size_t>(n)), maxOut(static_cast<size_t>(n)), expected(static_cast<size_t>(n));
    reference.Process(samples.data() + 256, expected.data());
    processor.Process(samples.data(), minOut.data(), maxOut.data(), false);
    for (int bin = 0; bin < n; ++bin) {
        // Even at videoRatio 4 the output is the first segment alone in plain Db, with min equal
        // to max.
        EXPECT_NEAR(minOut[static_cast<size_t>(bin)], Db(expected[static_cast<size_t>(bin)]), 1e-9);
        EXPECT_EQ(minOut[static_cast<size_t>(bin)], maxOut[static_cast<size_t>(bin)]);
    }
}

TEST(FftProcessor, ConjugationMirrorsTheSpectrumAndStaysInTheCallersBlock)
{
    RbwWindow window(20000, 1, kFs, kProcUnitsAveragePower, false);
    const int n = window.FftSize();
    FftProcessor processor(&window, 1, 1.0, 512, true);
    // The tone runs four samples past the 512-sample block, so the check at index 512 can tell
    // whether anything beyond the block was written.
    std::vector<Complex> v = dsp_reference::Tone(512 + 4, 7.0 / n);
    AlignedArray<Complex> samples = ToAligned(v);
    std::vector<double> minOut(static_cast<size_t>(n)), maxOut(static_cast<size_t>(n));
    processor.Process(samples.data(), minOut.data(), maxOut.data(), true);
    const auto peak = std::max_element(minOut.begin(), minOut.end()) - minOut.begin();
    // Conjugation negates the tone's frequency, so the peak falls seven bins below the centre bin
    // n/2 instead of above it.
    EXPECT_EQ(peak, n / 2 - 7);
    EXPECT_NEAR(minOut[static_cast<size_t>(peak)], Db(2.0), 1e-6);
    EXPECT_EQ(samples[100], v[100]) << "the skipped samples are left alone";
    // Inside the analysed part, the caller's samples are conjugated in place.
    EXPECT_EQ(samples[300], std::conj(v[300]));
    EXPECT_EQ(samples[512], v[512]) << "nothing past the block changes";
}

// An RBW of 194.4 to 210 kHz gives 8-point FFTs: the processor works in segments (hop 1, 249
// segments of a 512-sample block after the skip) instead of reading unset counts.
TEST(FftProcessor, EightPointFftsAreProcessedInSegments)
{
    RbwWindow window(200000, 1, kFs, kProcUnitsAverageDb, false);
    ASSERT_EQ(window.FftSize(), 8);
    FftProcessor processor(&window, 0, 4.0, 512, true);
    // With segments, the buffer length excludes the 256 skipped samples: 512 − 256.
    EXPECT_EQ(processor.BufferLength(), 256);
    EXPECT_EQ(processor.Hop(), 1);
    // (256 − 8)/1 + 1 = 249 segments.
    EXPECT_EQ(processor.SegmentsPerBlock(), 249);
    // 8·4 − 7 = 25.
    EXPECT_EQ(processor.GroupSize(), 25);
    AlignedArray<Complex> samples = ToAligned(dsp_reference::Tone(512, 2.0 / 8));
    double minOut[8], maxOut[8];
    processor.Process(samples.data(), minOut, maxOut, false);
    // A tone of 2/8 cycles per sample lands two bins above the centre bin 4, at bin 6.
    EXPECT_NEAR(minOut[6], Db(2.0), 1e-6);
    EXPECT_NEAR(maxOut[6], Db(2.0), 1e-6);
}

TEST(FftProcessor, BuffersTooShortForOneSegmentAreRaisedToWholeBlocks)
{
    // A confined Gaussian at 30 Hz: N = 131072, longer than the 512-sample block asked for.
    RbwWindow wide(30, 2, kFs, kProcUnitsAveragePower, false);
    ASSERT_EQ(wide.FftSize(), 131072);
    FftProcessor raised(&wide, 0, 0.0, 512, true);
    // The acquisition is raised to 257 blocks of 512 (131584), which leaves at least 131072
    // samples after the 256 skipped; the buffer length excludes the skip.
    EXPECT_EQ(raised.BufferLength(), 131584 - 256);
    EXPECT_EQ(raised.AcquisitionLength(), 131584);
    EXPECT_EQ(raised.SegmentsPerBlock(), 1);
    EXPECT_EQ(raised.SumCount(), 1);

    // Without an FFT, a request for 100 samples is raised to a buffer of 512.
    RbwWindow noFft(300000, 1, kFs, kProcUnitsAverageDb, false);
    FftProcessor power(&noFft, 0, 1.0, 100, false);
    EXPECT_EQ(power.BufferLength(), 512);
}

TEST(FftProcessor, SilenceInDecibelUnitsAveragesWithoutNan)
{
    RbwWindow window(20000, 1, kFs, kProcUnitsAverageDb, false);
    FftProcessor processor(&window, 0, 3.0, 1024, false);
    AlignedArray<Complex> zeros(1024);
    std::fill(zeros.begin(), zeros.end(), Complex{});
    std::vector<double> minOut(128), maxOut(128);
    processor.Process(zeros.data(), minOut.data(), maxOut.data(), false);
    // Every bin must read the -300 dB floor; a -inf reading averaged with others could turn into
    // NaN, which the first check rules out.
    for (int bin = 0; bin < 128; ++bin) {
        EXPECT_FALSE(std::isnan(minOut[static_cast<size_t>(bin)]));
        EXPECT_NEAR(maxOut[static_cast<size_t>(bin)], -300.0, 1e-6);
    }
}

struct MixedCase {
    double rbw;
    int shape;
    int units;
    int detector;
    double videoRatio;
    bool conjugate;
};

class FftProcessorMixed : public testing::TestWithParam<MixedCase> {};

// The folded tone and the kept bins against the plain path: the block multiplied by the tone
// (and conjugated) sample by sample, all N bins processed. The kept bins agree, the others are
// left alone, and the caller's block is not touched.
TEST_P(FftProcessorMixed, MatchesTheBlockMixedFirstOnTheKeptBinsOnly)
{
    const MixedCase c = GetParam();
    RbwWindow window(c.rbw, c.shape, kFs, c.units, true);
    RbwWindow plainWindow(c.rbw, c.shape, kFs, c.units, true);
    const int n = window.FftSize();
    const int length = 512;
    FftProcessor mixed(&window, c.detector, c.videoRatio, length, true);
    FftProcessor plain(&plainWindow, c.detector, c.videoRatio, length, true);
    const ToneBuffer tone(length, 1.0 / 87.5, 0.3);
    // Keeps about the middle half of the bins, centred on n/2: for n = 16, bins = 7 and first = 8
    // − 3 = 5, so bins 5 to 11 are kept.
    const int bins = std::max(1, n / 2 - 1);
    const int first = n / 2 - bins / 2;
    mixed.KeepBins(first, bins);
    // The mixed processor applies the tone itself; the caller's samples stay unmixed.
    mixed.FoldTone(tone);

    std::vector<Complex> v = dsp_reference::RandomSignal<Complex>(static_cast<size_t>(length), 5);
    for (size_t i = 0; i < v.size(); ++i) v[i] += std::polar(2.0, 0.7 * static_cast<double>(i));
    const AlignedArray<Complex> samples = ToAligned(v);
    AlignedArray<Complex> premixed = ToAligned(v);
    // The plain path's input is the block multiplied by the tone sample by sample, with
    // conjugation left to Process, as in the mixed call.
    for (int i = 0; i < length; ++i) premixed[i] *= tone.Data()[i];

    // A sentinel that no computed reading is expected to equal, so any write to a bin outside the
    // kept range shows.
    constexpr double kUntouched = 12345.0;
    std::vector<double> minOut(static_cast<size_t>(n), kUntouched), maxOut(static_cast<size_t>(n), kUntouched);
    std::vector<double> expectedMin(static_cast<size_t>(n)), expectedMax(static_cast<size_t>(n));
    mixed.ProcessMixed(samples.data(), minOut.data(), maxOut.data(), c.conjugate);
    plain.Process(premixed.data(), expectedMin.data(), expectedMax.data(), c.conjugate);
    for (int bin = 0; bin < n; ++bin) {
        const auto b = static_cast<size_t>(bin);
        if (bin >= first && bin < first + bins) {
            EXPECT_NEAR(minOut[b], expectedMin[b], 1e-9) << bin;
            EXPECT_NEAR(maxOut[b], expectedMax[b], 1e-9) << bin;
        } else {
            EXPECT_EQ(minOut[b], kUntouched) << bin;
            EXPECT_EQ(maxOut[b], kUntouched) << bin;
        }
    }
    for (int i = 0; i < length; ++i) ASSERT_EQ(samples[i], v[static_cast<size_t>(i)]) << i;
}

// RBWs from 10000 to 200000 give several FFT sizes, across both shapes, units 0 to 3, both
// detector paths, video ratios up to 3, and conjugation in some cases.
INSTANTIATE_TEST_SUITE_P(Cases, FftProcessorMixed,
                         testing::Values(MixedCase{10000, 1, 0, 0, 1.0, false}, MixedCase{10000, 1, 0, 0, 1.0, true},
                                         MixedCase{100000, 1, 0, 0, 1.0, false},
                                         MixedCase{100000, 1, 0, 0, 1.0, true},
                                         MixedCase{100000, 2, 1, 0, 1.0, true},
                                         MixedCase{100000, 1, 2, 1, 1.0, false},
                                         MixedCase{40000, 1, 0, 0, 3.0, true}, MixedCase{40000, 1, 1, 0, 2.0, false},
                                         MixedCase{40000, 2, 2, 0, 1.0, true}, MixedCase{20000, 1, 3, 0, 1.0, true},
                                         MixedCase{200000, 1, 0, 0, 1.0, true}),
                         [](const testing::TestParamInfo<MixedCase>& info) {
                             const MixedCase& c = info.param;
                             return "Rbw" + paramnames::Number(c.rbw) + "_Shape" + std::to_string(c.shape) + "_Units" +
                                    std::to_string(c.units) + "_Det" + std::to_string(c.detector) + "_Video" +
                                    paramnames::Number(c.videoRatio) + (c.conjugate ? "_Conj" : "");
                         });

TEST(FftProcessor, KeptBinsOutsideTheSpectrumAreRefused)
{
    RbwWindow window(20000, 1, kFs, kProcUnitsAverageDb, false);
    FftProcessor processor(&window, 0, 1.0, 512, true);
    EXPECT_THROW(processor.KeepBins(-1, 4), std::invalid_argument);
    EXPECT_THROW(processor.KeepBins(0, 0), std::invalid_argument);
    // With n = 128, bins 100 to 127 fit and a 29th bin would pass the end; a negative first bin or
    // a zero count is refused too.
    EXPECT_THROW(processor.KeepBins(100, 29), std::invalid_argument);
    EXPECT_NO_THROW(processor.KeepBins(100, 28));
    // A tone shorter than the processor's 512-sample block is refused.
    EXPECT_THROW(processor.FoldTone(ToneBuffer(300, 0.01, 0.0)), std::invalid_argument);
}

// Every unit reads silence as -300 dB, never -inf; and power sums that cancel to a tiny negative
// residue over silence after a loud stretch read as the floor, never NaN.
TEST(FftProcessor, SilenceReadsTheFloorInEveryUnitAndDetector)
{
    for (int units : {0, 1, 2, 3}) {
        for (const double videoRatio : {1.0, 3.0}) {
            // Detector 0 at ratio 1 gives single-segment groups; detector 1 at ratio 3 gives the
            // mean path.
            const int detector = videoRatio == 1.0 ? 0 : 1;
            RbwWindow window(100000, 1, kFs, units, false);
            const int n = window.FftSize();
            FftProcessor processor(&window, detector, videoRatio, 1024, true);
            std::vector<Complex> v(1024);
            // The loud stretch covers samples 0 to 299, so only its last 44 samples reach the
            // analysed part; the sums that follow must cancel back to the floor instead of leaving
            // a negative residue.
            for (size_t i = 0; i < 300; ++i) v[i] = std::polar(1e4, 0.37 * static_cast<double>(i));
            AlignedArray<Complex> samples = ToAligned(v);
            std::vector<double> minOut(static_cast<size_t>(n)), maxOut(static_cast<size_t>(n));
            processor.Process(samples.data(), minOut.data(), maxOut.data(), false);
            for (int bin = 0; bin < n; ++bin) {
                EXPECT_TRUE(std::isfinite(minOut[static_cast<size_t>(bin)])) << units << " " << detector << " " << bin;
                EXPECT_TRUE(std::isfinite(maxOut[static_cast<size_t>(bin)])) << units << " " << detector << " " << bin;
                EXPECT_GE(minOut[static_cast<size_t>(bin)], -300.0);
            }
            // Single segments: the silent ones give the minimum.
            if (detector == 0 && units != kProcUnitsSingleFft) {
                // Single-segment groups include entirely silent segments, so the centre bin's
                // minimum must sit exactly at the floor.
                EXPECT_NEAR(minOut[static_cast<size_t>(n / 2)], -300.0, 1e-9) << units;
            }
        }
    }
    RbwWindow noFft(250000, 1, kFs, kProcUnitsAveragePower, false);
    FftProcessor power(&noFft, 0, 1.0, 512, true);
    AlignedArray<Complex> zeros(512);
    std::fill(zeros.begin(), zeros.end(), Complex{});
    double minOut = 0, maxOut = 0;
    power.Process(zeros.data(), &minOut, &maxOut, false);
    // The no-FFT path adds the same 2.5 as at the start of this file, here on top of the -300
    // floor.
    EXPECT_NEAR(minOut, -300.0 + 2.5, 1e-9);
}

}  // namespace
