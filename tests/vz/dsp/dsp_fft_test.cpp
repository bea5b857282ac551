/*
 * Tests FftState's complex transforms against dsp_reference. Forward works in place and must match
 * NaiveForwardDft, which the test name calls the DFT divided by N, and Inverse must restore the
 * input. On a kForwardOutOfPlace state, ForwardUnscaled must give N times that reference and leave
 * its input untouched. Other tests build, use and destroy states on many threads at once and check
 * that orders out of range are rejected. The last test holds FftPlannerMutex while another thread
 * destroys states, to check that destruction does not wait for the planner.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dsp/aligned_array.h"
#include "dsp_reference.h"
#include "dsp/fft_planner.h"
#include "dsp/fft_state.h"
#include "param_names.h"

namespace {

using dsp_reference::Complex;
using dsp_reference::ToAligned;

class FftOrder : public testing::TestWithParam<int> {};

TEST_P(FftOrder, ForwardMatchesNaiveDftDividedByNAndInverseRestoresInput)
{
    const int order = GetParam();
    // The transform size is 2^order, so order 0 is a one-point transform and order 10 is 1024
    // points.
    const size_t n = size_t{1} << order;
    // Seeding with 100 + order gives each size its own signal, and the same one on every run.
    const std::vector<Complex> x = dsp_reference::RandomSignal<Complex>(n, 100 + order);
    const std::vector<Complex> expected = dsp_reference::NaiveForwardDft(x);

    FftState fft(order);
    ASSERT_EQ(fft.Size(), static_cast<int>(n));
    AlignedArray<Complex> data = ToAligned(x);
    // The spectrum overwrites data, so the Inverse below starts from the forward output and not
    // from x.
    fft.Forward(data.data());
    for (size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(data[k].real(), expected[k].real(), 1e-13) << "bin " << k;
        EXPECT_NEAR(data[k].imag(), expected[k].imag(), 1e-13) << "bin " << k;
    }
    // Getting x back within 1e-13 means the forward and inverse scalings multiply to one.
    fft.Inverse(data.data());
    for (size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(data[i].real(), x[i].real(), 1e-13);
        EXPECT_NEAR(data[i].imag(), x[i].imag(), 1e-13);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, FftOrder, testing::Values(0, 1, 3, 4, 7, 8, 10), paramnames::Prefixed{"Order"});

TEST(FftState, UnitToneOnABinGivesAmplitudeOneInThatBin)
{
    const int n = 64;
    FftState fft(6);
    // A tone at 5/64 cycles per sample falls exactly on bin 5. With the 1/N scaling it gives
    // magnitude 1 there, and nothing leaks into bin 6.
    AlignedArray<Complex> data = ToAligned(dsp_reference::Tone(n, 5.0 / n));
    fft.Forward(data.data());
    EXPECT_NEAR(std::abs(data[5]), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(data[6]), 0.0, 1e-12);
}

TEST(FftState, RejectsOrdersOutsideTheSupportedRange)
{
    EXPECT_THROW(FftState(-1), std::invalid_argument);
    EXPECT_THROW(FftState(FftState::kMaxOrder + 1), std::invalid_argument);
}

// Planning is serialised inside FftState; sanitizer builds catch a planner used concurrently.
TEST(FftState, ManyThreadsCreateUseAndDestroyPlansAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 20; ++round) {
                // Orders cycle through 3..10. Different threads hit the same size at the same
                // time: thread 0 in round 1 and thread 1 in round 0 both use order 4.
                const int order = 3 + (t + round) % 8;
                FftState fft(order);
                AlignedArray<Complex> data(static_cast<uint64_t>(fft.Size()));
                // With an all-ones input the scaled forward puts N/N = 1 in bin 0.
                for (int i = 0; i < fft.Size(); ++i) data[i] = 1.0;
                fft.Forward(data.data());
                // Each thread writes only its own slot, so failures needs no lock. The slots are
                // read only after every join.
                if (std::abs(data[0] - Complex(1.0)) > 1e-12) ++failures[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

class FftOutOfPlaceOrder : public testing::TestWithParam<int> {};

// The unscaled out-of-place forward transform: N times the naive DFT, input kept (measured and
// estimated sizes alike).
TEST_P(FftOutOfPlaceOrder, ForwardUnscaledIsNTimesTheNaiveDftAndKeepsItsInput)
{
    const int order = GetParam();
    const size_t n = size_t{1} << order;
    const std::vector<Complex> x = dsp_reference::RandomSignal<Complex>(n, 300 + order);
    const std::vector<Complex> expected = dsp_reference::NaiveForwardDft(x);
    const FftState fft(order, FftPlans::kForwardOutOfPlace);
    const AlignedArray<Complex> in = ToAligned(x);
    AlignedArray<Complex> out(n);
    fft.ForwardUnscaled(in.data(), out.data());
    // The tolerance is scaled by n as well, because unscaled outputs are n times larger than the
    // reference.
    const double scale = static_cast<double>(n);
    for (size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(out[k].real(), expected[k].real() * scale, 1e-13 * scale) << "bin " << k;
        EXPECT_NEAR(out[k].imag(), expected[k].imag() * scale, 1e-13 * scale) << "bin " << k;
        // An exact comparison, since the out-of-place transform must not write to its input at
        // all.
        EXPECT_EQ(in[k], x[k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, FftOutOfPlaceOrder, testing::Values(1, 4, 6, 8, 9, 10), paramnames::Prefixed{"Order"});

// Measured planning on several threads at once, sizes shared between them.
TEST(FftState, ManyThreadsPlanMeasuredOutOfPlaceStatesAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 6; ++round) {
                // Orders run through 3..8, and sizes repeat across threads within a round.
                const FftState fft(3 + (t + round) % 6, FftPlans::kForwardOutOfPlace);
                AlignedArray<Complex> in(static_cast<uint64_t>(fft.Size()));
                AlignedArray<Complex> out(static_cast<uint64_t>(fft.Size()));
                for (int i = 0; i < fft.Size(); ++i) in[i] = 1.0;
                fft.ForwardUnscaled(in.data(), out.data());
                // The unscaled DC bin of all ones equals the size, for example 256 at order 8.
                // This is why the bound is 1e-9 rather than 1e-12.
                if (std::abs(out[0] - Complex(fft.Size())) > 1e-9) ++failures[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace

// Another handle's start may hold the planner while it plans; the stop of a measurement destroys
// its plans and must not wait for it. Plans destroyed while the planner is busy are destroyed by its
// next user, and the transforms made meanwhile are unaffected.
TEST(FftState, DestroyedWhileThePlannerIsBusyWithoutWaitingForIt)
{
    auto first = std::make_unique<FftState>(6);
    auto second = std::make_unique<FftState>(8, FftPlans::kForwardOutOfPlace);
    // The recursive planner mutex is held on this thread, so the async destroy runs while the
    // planner is busy.
    std::unique_lock<std::recursive_mutex> planner(FftPlannerMutex());
    auto destroy = std::async(std::launch::async, [&] {
        first.reset();
        second.reset();
    });
    // A destroy that blocked on the held mutex would not be ready within 30 seconds.
    const bool returned = destroy.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Unlocking before get lets a blocked destroy finish, so a failure reports instead of hanging.
    planner.unlock();
    destroy.get();
    ASSERT_TRUE(returned) << "destroying a state waited for the planner";

    // A new state takes the planner again, and a bin-5 tone must still come out with magnitude 1.
    const FftState next(6);
    AlignedArray<std::complex<double>> data(64);
    for (int i = 0; i < 64; ++i) data[i] = std::polar(1.0, 2.0 * M_PI * 5.0 * i / 64.0);
    next.Forward(data.data());
    EXPECT_NEAR(std::abs(data[5]), 1.0, 1e-12);
}
