// Complex double FFT of 2^order points over FFTW3: forward transform divided by N, inverse not
// scaled, so that Inverse(Forward(x)) returns x. Both run in place on caller buffers that are
// 64-byte aligned (every AlignedArray and smart_array block is).
#pragma once

#include <fftw3.h>

#include <complex>

class FftState {
public:
    // Orders 0 to kMaxOrder; anything else throws std::invalid_argument. Planning is serialised
    // process-wide (FFTW's planner is not thread-safe); execution may run on any thread.
    explicit FftState(int order);
    ~FftState();

    FftState(const FftState&) = delete;
    FftState& operator=(const FftState&) = delete;

    static constexpr int kMaxOrder = 27;

    int Order() const noexcept { return m_order; }
    int Size() const noexcept { return m_size; }

    void Forward(std::complex<double>* data) const noexcept;
    void Inverse(std::complex<double>* data) const noexcept;

private:
    int m_order;
    int m_size;
    double m_scale;
    fftw_plan m_forward = nullptr;
    fftw_plan m_inverse = nullptr;
};
