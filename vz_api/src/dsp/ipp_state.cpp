/*
 * Implements FirState for four tap types. Init copies the taps and chooses a path. The FFT path
 * keeps the transformed taps in m_response and runs each chunk through LoadFrame, KeepHistory and
 * FilterFrame. The direct path keeps the taps reversed and a history buffer with room for one
 * chunk, which FilterChunkDirect reads. Filter splits its input into chunks of m_chunkCapacity,
 * and on both paths m_history carries the last T-1 inputs from chunk to chunk and from call to
 * call. Init must run before Filter; Reset zeroes only the carried inputs.
 */
#include "dsp/ipp_state.h"

#include <algorithm>
#include <cstring>

#include "base/fatal_assert.h"
#include "dsp/vector_ops.h"

namespace {

constexpr const char* kSource = "ipp_state";

// Line numbers of the fatal assertions reported for each tap type.
template <typename T>
struct FirAssertLines;
template <>
struct FirAssertLines<float> {
    static constexpr int kTaps = 7, kTapsLen = 8, kSpec = 27;
};
template <>
struct FirAssertLines<double> {
    static constexpr int kTaps = 33, kTapsLen = 34, kSpec = 56;
};
template <>
struct FirAssertLines<std::complex<float>> {
    static constexpr int kTaps = 62, kTapsLen = 63, kSpec = 85;
};
template <>
struct FirAssertLines<std::complex<double>> {
    static constexpr int kTaps = 93, kTapsLen = 94, kSpec = 116;
};

// Direct-path chunk: large enough to amortise the history shift, small enough to stay in cache.
constexpr int kDirectChunk = 1024;

// Direct-path sums are double for real taps and complex double for complex taps, so float taps
// also accumulate in double precision.
template <typename T>
struct Accumulator {
    using Type = double;
};
template <typename R>
struct Accumulator<std::complex<R>> {
    using Type = std::complex<double>;
};

inline double Widen(float x) { return x; }
inline double Widen(double x) { return x; }
inline std::complex<double> Widen(std::complex<float> x) { return {x.real(), x.imag()}; }
inline std::complex<double> Widen(std::complex<double> x) { return x; }

// ToComplex puts any tap type into the FFT path's complex double frame, giving real types a zero
// imaginary part.
inline std::complex<double> ToComplex(float x) { return {x, 0.0}; }
inline std::complex<double> ToComplex(double x) { return {x, 0.0}; }
inline std::complex<double> ToComplex(std::complex<float> x) { return {x.real(), x.imag()}; }
inline std::complex<double> ToComplex(std::complex<double> x) { return x; }

// FromComplex narrows an FFT-path output back to T; for the real types it keeps only the real
// part.
template <typename T>
T FromComplex(std::complex<double> x);
template <>
float FromComplex<float>(std::complex<double> x) { return static_cast<float>(x.real()); }
template <>
double FromComplex<double>(std::complex<double> x) { return x.real(); }
template <>
std::complex<float> FromComplex<std::complex<float>>(std::complex<double> x)
{
    return {static_cast<float>(x.real()), static_cast<float>(x.imag())};
}
template <>
std::complex<double> FromComplex<std::complex<double>>(std::complex<double> x) { return x; }

template <typename T>
T FromAccumulator(typename Accumulator<T>::Type x)
{
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(x);
    } else if constexpr (std::is_same_v<T, double>) {
        return x;
    } else {
        return FromComplex<T>(x);
    }
}

inline void MultiplyAdd(double& acc, double a, double b) { acc += a * b; }
inline void MultiplyAdd(std::complex<double>& acc, std::complex<double> a, std::complex<double> b)
{
    acc += ComplexMultiply(a, b);
}

int FftOrderForTaps(int tapsLen)
{
    // Four times the tap count rounded up to a power of two: each transform then yields at least
    // three quarters of its length in new outputs.
    int order = 2;
    while ((1 << order) < tapsLen) ++order;
    // Example: 100 taps stop the loop at order 7 (128 >= 100), and +2 gives order 9. That is a
    // 512-point transform with a chunk capacity of 512 - 100 + 1 = 413. The cap is
    // FftState::kMaxOrder.
    return std::min(order + 2, FftState::kMaxOrder);
}

}  // namespace

template <typename T>
FirState<T>::~FirState() = default;

template <typename T>
void FirState<T>::Init(const T* taps, int tapsLen, FirMethod method)
{
    QV_FATAL_ASSERT(taps != nullptr, kSource, FirAssertLines<T>::kTaps);
    QV_FATAL_ASSERT(tapsLen > 0, kSource, FirAssertLines<T>::kTapsLen);
    // Cleared first so that if an allocation below throws, Filter's assertion still rejects the
    // object.
    m_initialised = false;

    const bool useFft = method == FirMethod::Fft || (method == FirMethod::Automatic && tapsLen >= kFirFftMinTaps);
    m_taps.Allocate(static_cast<uint64_t>(tapsLen));
    int historyLength = 0;
    std::memcpy(m_taps.data(), taps, sizeof(T) * static_cast<size_t>(tapsLen));

    if (useFft) {
        m_fft = std::make_unique<FftState>(FftOrderForTaps(tapsLen));
        const int size = m_fft->Size();
        // Overlap-save: a frame of size points holds T-1 old inputs and up to this many new ones,
        // which fill the whole frame when the chunk is full.
        m_chunkCapacity = size - tapsLen + 1;
        // The FFT path keeps only the previous T-1 inputs; frames are built from them and the chunk.
        historyLength = tapsLen - 1;
        m_response.Allocate(static_cast<uint64_t>(size));
        m_frame.Allocate(static_cast<uint64_t>(size));
        for (int i = 0; i < size; ++i) m_response[i] = i < tapsLen ? ToComplex(taps[i]) : std::complex<double>{};
        m_fft->Forward(m_response.data());
        // Forward divides by N; the product of two forward transforms then needs N once more
        // for the unscaled inverse to return the linear convolution.
        for (int i = 0; i < size; ++i) m_response[i] *= static_cast<double>(size);
        m_reversedTaps.Allocate(0);
    } else {
        m_fft.reset();
        m_response.Allocate(0);
        m_frame.Allocate(0);
        m_chunkCapacity = kDirectChunk;
        // Holds T-1 old inputs followed by up to kDirectChunk new ones, so each output reads T
        // consecutive values.
        historyLength = tapsLen - 1 + kDirectChunk;
        m_reversedTaps.Allocate(static_cast<uint64_t>(tapsLen));
        // Reversed so that output i is a plain dot product of these taps with m_history[i..i+T-1],
        // where the newest input meets taps[0].
        for (int j = 0; j < tapsLen; ++j) m_reversedTaps[j] = taps[tapsLen - 1 - j];
    }
    m_history.Allocate(static_cast<uint64_t>(std::max(historyLength, 1)));
    m_initialised = true;
    Reset();
}

template <typename T>
void FirState<T>::Reset() noexcept
{
    // Only the first T-1 entries carry state, because the direct path's chunk area is overwritten
    // before it is read. Before any Init the history is empty and nothing is touched.
    if (!m_history.empty()) std::fill(m_history.begin(), m_history.begin() + (m_taps.size() - 1), T{});
}

template <typename T>
AlignedArray<T> FirState<T>::CopyTaps() const
{
    AlignedArray<T> copy(m_taps.size());
    if (!m_taps.empty()) std::memcpy(copy.data(), m_taps.data(), sizeof(T) * m_taps.size());
    return copy;
}

template <typename T>
int FirState<T>::TransformsFor(int n) const noexcept
{
    if (!m_fft || n <= 0) return 0;
    // Each chunk costs two transforms, forward and inverse. Example: capacity 413 and n = 1000
    // give 3 chunks, so 6 transforms.
    return 2 * ((n + m_chunkCapacity - 1) / m_chunkCapacity);
}

template <typename T>
void FirState<T>::Filter(const T* src, T* dst, int n)
{
    QV_FATAL_ASSERT(m_initialised, kSource, FirAssertLines<T>::kSpec);
    const int delay = TapsLength() - 1;
    for (int done = 0; done < n;) {
        const int count = std::min(n - done, m_chunkCapacity);
        // Every input is taken before any output is written, so src may equal dst.
        if (m_fft) {
            LoadFrame(src + done, count);
            // Must follow LoadFrame, which still reads the previous inputs from m_history.
            KeepHistory(src + done, count);
            FilterFrame(dst + done, count);
        } else {
            std::memcpy(m_history.data() + delay, src + done, sizeof(T) * static_cast<size_t>(count));
            FilterChunkDirect(dst + done, count);
            // Slides the last T-1 inputs, at positions count..count+T-2, to the front for the next
            // chunk.
            std::memmove(m_history.data(), m_history.data() + count, sizeof(T) * static_cast<size_t>(delay));
        }
        done += count;
    }
}

template <typename T>
void FirState<T>::LoadFrame(const T* chunk, int count) noexcept
{
    const int delay = TapsLength() - 1;
    std::complex<double>* frame = m_frame.data();
    const T* history = m_history.data();
    for (int i = 0; i < delay; ++i) frame[i] = ToComplex(history[i]);
    std::complex<double>* fresh = frame + delay;
    for (int i = 0; i < count; ++i) fresh[i] = ToComplex(chunk[i]);
    std::fill(fresh + count, frame + m_fft->Size(), std::complex<double>{});
}

template <typename T>
void FirState<T>::KeepHistory(const T* chunk, int count) noexcept
{
    const int delay = TapsLength() - 1;
    T* history = m_history.data();
    // Example with T-1 = 5 and count = 2: old entries 2..4 move to 0..2 and the chunk fills 3..4.
    // With count >= 5, the chunk alone supplies all five.
    if (count >= delay) {
        std::memcpy(history, chunk + (count - delay), sizeof(T) * static_cast<size_t>(delay));
        return;
    }
    std::memmove(history, history + count, sizeof(T) * static_cast<size_t>(delay - count));
    std::memcpy(history + (delay - count), chunk, sizeof(T) * static_cast<size_t>(count));
}

template <typename T>
void FirState<T>::FilterChunkDirect(T* dst, int count) const noexcept
{
    const int tapsLen = TapsLength();
    const T* h = m_reversedTaps.data();
    for (int i = 0; i < count; ++i) {
        const T* x = m_history.data() + i;
        typename Accumulator<T>::Type acc{};
        // Accumulates in double precision whatever T is, and rounds to T once per output.
        for (int j = 0; j < tapsLen; ++j) MultiplyAdd(acc, Widen(h[j]), Widen(x[j]));
        dst[i] = FromAccumulator<T>(acc);
    }
}

template <typename T>
void FirState<T>::FilterFrame(T* dst, int count) noexcept
{
    const int size = m_fft->Size();
    std::complex<double>* frame = m_frame.data();
    m_fft->Forward(frame);
    MultiplyElementwise(frame, m_response.data(), frame, size);
    m_fft->Inverse(frame);
    // Outputs from index T-1 on see only this frame's inputs (no circular wrap-around).
    const std::complex<double>* y = frame + TapsLength() - 1;
    // Output i is frame index T-1+i. Since T-1+count <= size, these indices stay inside the frame.
    for (int i = 0; i < count; ++i) dst[i] = FromComplex<T>(y[i]);
}

template class FirState<float>;
template class FirState<double>;
template class FirState<std::complex<float>>;
template class FirState<std::complex<double>>;
