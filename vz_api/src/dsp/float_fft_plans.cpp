#include "dsp/float_fft_plans.h"

#include <complex>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>

#include "base/fatal_assert.h"
#include "dsp/aligned_array.h"
#include "dsp/fft_planner.h"

namespace {

constexpr const char* kSource = "float_fft_plans";
constexpr int kMaxOrder = 20;
// Estimated, not measured: on the build machine FFTW_MEASURE took 60 to 640 ms a plan from 512 to
// 32768 points (several for one audio start) and its plans ran no faster than the estimated ones,
// within 10 percent either way. Measuring within a shorter time would need FFTW's time limit,
// which is one setting for the whole process, the host's plans included.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

fftwf_complex* AsFftw(std::complex<float>* data) { return reinterpret_cast<fftwf_complex*>(data); }

bool Aligned(const void* data) { return reinterpret_cast<uintptr_t>(data) % kSignalAlignment == 0; }

// Guarded by the planner lock. Plans are never destroyed: users hold them for the process's life,
// also while static objects are destroyed at exit, so the table itself is never destroyed either.
std::map<std::pair<FloatTransform, int>, fftwf_plan>& Plans()
{
    static auto* plans = new std::map<std::pair<FloatTransform, int>, fftwf_plan>();
    return *plans;
}

fftwf_plan MakePlan(FloatTransform kind, int n)
{
    // Plans are made for the alignment of the arrays they are given: scratch ones of the size and
    // alignment used later. The estimating planner does not touch them.
    AlignedArray<std::complex<float>> inArray(static_cast<uint64_t>(n));
    AlignedArray<std::complex<float>> outArray(static_cast<uint64_t>(n));
    fftwf_complex* in = AsFftw(inArray.data());
    fftwf_complex* out = AsFftw(outArray.data());
    auto* realIn = reinterpret_cast<float*>(in);
    auto* realOut = reinterpret_cast<float*>(out);
    switch (kind) {
    case FloatTransform::kComplexForward: return fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, kPlanFlags);
    case FloatTransform::kComplexInverse: return fftwf_plan_dft_1d(n, in, out, FFTW_BACKWARD, kPlanFlags);
    case FloatTransform::kRealForward: return fftwf_plan_dft_r2c_1d(n, realIn, out, kPlanFlags);
    case FloatTransform::kRealInverse: return fftwf_plan_dft_c2r_1d(n, in, realOut, kPlanFlags);
    }
    return nullptr;
}

}  // namespace

fftwf_plan FloatFftPlan(FloatTransform kind, int n)
{
    if (n < 2 || n > (1 << kMaxOrder) || (n & (n - 1)) != 0) throw std::invalid_argument("FFT size out of range");
    const PlannerLock lock;
    auto& plans = Plans();
    const auto key = std::make_pair(kind, n);
    if (const auto found = plans.find(key); found != plans.end()) return found->second;
    const fftwf_plan plan = MakePlan(kind, n);
    if (plan == nullptr) throw BadAllocation();
    plans.emplace(key, plan);
    return plan;
}

void ExecuteComplex(fftwf_plan plan, const std::complex<float>* in, std::complex<float>* out) noexcept
{
    QV_FATAL_ASSERT(Aligned(in) && Aligned(out) && in != out, kSource, __LINE__);
    // An out-of-place complex plan made without FFTW_DESTROY_INPUT never writes its input.
    fftwf_execute_dft(plan, AsFftw(const_cast<std::complex<float>*>(in)), AsFftw(out));
}

void ExecuteRealForward(fftwf_plan plan, const float* in, std::complex<float>* out) noexcept
{
    QV_FATAL_ASSERT(Aligned(in) && Aligned(out), kSource, __LINE__);
    // Out-of-place real-to-complex plans keep their input.
    fftwf_execute_dft_r2c(plan, const_cast<float*>(in), AsFftw(out));
}

void ExecuteRealInverse(fftwf_plan plan, std::complex<float>* in, float* out) noexcept
{
    QV_FATAL_ASSERT(Aligned(in) && Aligned(out), kSource, __LINE__);
    fftwf_execute_dft_c2r(plan, AsFftw(in), out);
}
