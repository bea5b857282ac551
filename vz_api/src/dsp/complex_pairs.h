// Two complex doubles in one vector, parts interleaved as std::complex lays them out, for the loops
// over whole blocks that the compiler does not vectorise from scalar code without splitting the
// parts. A complex product is then two element-wise products, one with the parts of a factor
// swapped: (a b) = (Re a, Im a) (Re b, Re b) + (Im a, Re a) (-Im b, Im b), rounded as
// ComplexMultiply rounds it. The loops move the vectors with memcpy (any alignment) and keep them
// in their own bodies: a vector passed to or returned from a function of the baseline build would
// change the calling convention under AVX.
#pragma once

#include <complex>
#include <cstring>

typedef double ComplexPair __attribute__((vector_size(32)));

// Such loops are also built for AVX2, chosen when the processor loads the library (as the
// transforms' own code is); elsewhere they keep the baseline build.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define QV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef QV_AVX2_CLONES
#define QV_AVX2_CLONES
#endif
