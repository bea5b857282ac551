// A full-span sweep of the larger model asks for an amplitude correction twice per trace bin when
// it starts: tens of millions of calls. Budget: some tens of nanoseconds per call.
#include <benchmark/benchmark.h>

#include <vector>

#include "cal_fixture_writer.h"
#include "calibration/corrections_k7.h"
#include "calibration/corrections_k9.h"
#include "link/usb_link.h"

namespace {

constexpr int kBins = 65536;
constexpr double kBinHz = 1904.76;

template <class Model>
void CorrectSweep(benchmark::State& state, int deviceType, const std::vector<uint8_t>& table,
                  const std::vector<uint8_t>& small, double startHz)
{
    std::vector<uint8_t> tableImage(768000, 0);
    std::vector<uint8_t> smallImage(4096, 0);
    std::copy(table.begin(), table.end(), tableImage.begin());
    std::copy(small.begin(), small.end(), smallImage.begin());
    Model model(deviceType, tableImage.data(), smallImage.data());
    UsbLink offline;
    (void)model.Init(offline);
    model.m_temperature = 43.0;
    double f = startHz;
    for (auto _ : state) {
        for (int bin = 0; bin < kBins; ++bin) {
            const double offset = (bin % 105 - 52) * kBinHz;
            benchmark::DoNotOptimize(model.AmplitudeCorrection(f, 1, 1, 1, offset, -1));
            f += kBinHz;
        }
        if (f > 13e9) {
            f = startHz;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBins);
}

void BM_AmplitudeCorrectionK9(benchmark::State& state)
{
    CorrectSweep<CorrectionsK9>(state, 3, calfix::K9Table().File(), {}, 100e3);
}

void BM_AmplitudeCorrectionK7(benchmark::State& state)
{
    CorrectSweep<CorrectionsK7>(state, 2, calfix::K7Table().File(), calfix::SmallImage().Image(), 100e3);
}

}  // namespace

BENCHMARK(BM_AmplitudeCorrectionK9);
BENCHMARK(BM_AmplitudeCorrectionK7);
