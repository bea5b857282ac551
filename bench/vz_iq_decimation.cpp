// The IQ engine's processing of one block of 16384 input samples, without the instrument: mixing
// by the tuning error, the decimator (with its IF correction folded in), conjugation, conversion
// to floats and the hand-over through the sample ring. Reported per decimation as CPU time per
// input sample (ns_per_input_sample), as that time over the stream's own (ratio_to_stream: the share
// of a core the engine keeps busy; x_realtime is its inverse), and as CPU time per block over the
// best-plan bare transforms its filter stages run (ratio_to_bare_fft).
#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "dsp/aligned_array.h"
#include "dsp/iq_circular_buffer.h"
#include "dsp/iq_decimator.h"
#include "settings/settings.h"
#include "vz_bench_support.h"

namespace {

using vzbench::Complex;

constexpr double kFs = 486111.1111111111;
constexpr int kBlock = IQDecimator::kBlockLength;

// Arg: log2 of the decimation, at its widest bandwidth.
void BM_IQDecimationChain(benchmark::State& state)
{
    const int d = static_cast<int>(state.range(0));
    IQDecimator decimator(d, MaxIQBandwidth(d) / kFs, -3.3e-5 / kFs);
    std::vector<double> correction(IQDecimator::kCorrectionBins, -2.5);
    decimator.ApplyIfCorrection(correction.data());
    const int length = decimator.OutputLength();
    IQCircularBuffer ring;
    ring.Resize(32 * length);
    AlignedArray<Complex> recorded(kBlock);
    vzbench::FillNoise(recorded.data(), recorded.size());
    AlignedArray<Complex> block(kBlock);
    AlignedArray<std::complex<float>> floats(static_cast<uint64_t>(length));
    AlignedArray<std::complex<float>> host(static_cast<uint64_t>(length));

    const double cpuStart = vzbench::CpuSeconds();
    for (auto _ : state) {
        decimator.Decimate(recorded.data(), block.data());
        for (int i = 0; i < length; ++i) {
            floats[i] = {static_cast<float>(block[i].real()), -static_cast<float>(block[i].imag())};
        }
        ring.Write(floats.data(), length, 0, 0);
        IQStamp stamp;
        benchmark::DoNotOptimize(ring.Read(host.data(), length, 1 << d, &stamp));
    }
    const double cpu = vzbench::CpuSeconds() - cpuStart;
    const double inputSamples = static_cast<double>(state.iterations()) * kBlock;
    const TransformCount transforms = decimator.TransformsPerBlock();
    const double bareNs = transforms.count * vzbench::BareFftNanoseconds(transforms.size);
    state.counters["ns_per_input_sample"] = 1e9 * cpu / inputSamples;
    state.counters["ratio_to_stream"] = cpu * kFs / inputSamples;
    state.counters["x_realtime"] = cpu > 0.0 ? inputSamples / cpu / kFs : 0.0;
    state.counters["cpu_us_per_block"] = 1e6 * cpu / static_cast<double>(state.iterations());
    state.counters["ratio_to_bare_fft"] = 1e9 * cpu / static_cast<double>(state.iterations()) / bareNs;
    state.SetItemsProcessed(static_cast<int64_t>(inputSamples));
}
BENCHMARK(BM_IQDecimationChain)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

}  // namespace
