// Complex double FFT of 2^order points over FFTW3. An in-place state transforms caller buffers in
// place, forward divided by N and inverse not scaled, so that Inverse(Forward(x)) returns x. A
// forward out-of-place state transforms without the 1/N: its callers fold the factor into their
// window, where a power of two changes no bit of the result. Buffers are 64-byte aligned (every
// AlignedArray and smart_array block is).
#pragma once

#include <fftw3.h>

#include <complex>

// The transforms a state plans, and so the calls it serves.
enum class FftPlans {
    kInPlace,            // Forward(data) and Inverse(data)
    kForwardOutOfPlace,  // ForwardUnscaled(in, out)
};

class FftState {
public:
    // Orders 0 to kMaxOrder; anything else throws std::invalid_argument. Planning is serialised
    // process-wide (FFTW's planner is not thread-safe); execution may run on any thread. Small
    // sizes get measured plans, measured once per process; a later state of the same size and
    // kind reuses the measurement.
    //
    // A forward out-of-place state may transform a batch of consecutive frames at once (batch > 1):
    // one call then runs them all, without a call's overhead per frame.
    explicit FftState(int order, FftPlans plans = FftPlans::kInPlace, int batch = 1);
    ~FftState();

    FftState(const FftState&) = delete;
    FftState& operator=(const FftState&) = delete;

    static constexpr int kMaxOrder = 27;

    int Order() const noexcept { return m_order; }
    int Size() const noexcept { return m_size; }
    int Batch() const noexcept { return m_batch; }

    // In-place states only.
    void Forward(std::complex<double>* data) const noexcept;
    void Inverse(std::complex<double>* data) const noexcept;
    // Forward out-of-place states only: out = N x the forward transform of in, frame by frame for
    // Batch() frames of N values; in is kept.
    void ForwardUnscaled(const std::complex<double>* in, std::complex<double>* out) const noexcept;

private:
    int m_order;
    int m_size;
    int m_batch;
    double m_scale;
    FftPlans m_plans;
    fftw_plan m_forward = nullptr;
    fftw_plan m_inverse = nullptr;
};
