// Two complex doubles in one vector, parts interleaved as std::complex lays them out, for the loops
// over whole blocks that the compiler does not vectorise from scalar code without splitting the
// parts. A complex product is then two element-wise products, one with the parts of a factor
// swapped: (a b) = (Re a, Im a) (Re b, Re b) + (Im a, Re a) (-Im b, Im b), rounded as
// ComplexMultiply rounds it. The loops move the vectors with memcpy (any alignment); helpers take
// them by reference: a vector passed to or returned from a function by value would change the
// calling convention under AVX.
#pragma once

#include <complex>
#include <cstring>

typedef double ComplexPair __attribute__((vector_size(32)));

// Such loops are also built for AVX2, chosen when the processor loads the library (as the
// transforms' own code is); elsewhere they keep the baseline build. ThreadSanitizer instruments the
// chooser, which the loader runs before the sanitizer's runtime is up: such builds keep the
// baseline too.
#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && defined(__has_attribute) && !defined(QV_THREAD_SANITIZER)
#if __has_attribute(target_clones)
#define QV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef QV_AVX2_CLONES
#define QV_AVX2_CLONES
#endif

// out = a b, sample by sample, rounded as ComplexMultiply rounds it.
inline void MultiplyPairs(const ComplexPair& a, const ComplexPair& b, ComplexPair& out) noexcept
{
    const ComplexPair sign = {-1.0, 1.0, -1.0, 1.0};
    const ComplexPair real = __builtin_shufflevector(b, b, 0, 0, 2, 2);
    const ComplexPair imag = __builtin_shufflevector(b, b, 1, 1, 3, 3) * sign;
    out = a * real + __builtin_shufflevector(a, a, 1, 0, 3, 2) * imag;
}

// x (table turn), the mixer's products for two samples.
inline void MixPair(const std::complex<double>* x, const std::complex<double>* table, const ComplexPair& turn,
                    ComplexPair& out) noexcept
{
    ComplexPair samples, tone, turned;
    std::memcpy(&samples, x, sizeof samples);
    std::memcpy(&tone, table, sizeof tone);
    MultiplyPairs(tone, turn, turned);
    MultiplyPairs(samples, turned, out);
}
