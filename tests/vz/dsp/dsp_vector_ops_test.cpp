/*
 * Checks that the products taking the second operand as two separate planes of real and imaginary
 * parts give exactly the bits of the interleaved elementwise products, plain and conjugated, for
 * lengths 0 to 256. Each case is run into a separate output and in place over a copy of the first
 * operand, and both are compared to the interleaved result.
 */
#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "dsp/vector_ops.h"

namespace {

using Complex = std::complex<double>;

// The window products on two planes give exactly the bits of the interleaved products (the traces
// must not move by a rounding), in place or not, for odd and even lengths, and write nothing past n.
TEST(VectorOps, SplitProductsMatchInterleavedOnesBitForBit)
{
    std::mt19937_64 rng(8);
    std::normal_distribution<double> d(0.0, 1.0);
    for (bool conjugate : {false, true}) {
        for (int n : {0, 1, 2, 3, 255, 256}) {
            // One element more than n is allocated so that the last slot can show whether a call
            // writes past n.
            std::vector<Complex> a(static_cast<size_t>(n) + 1), b(a.size());
            for (Complex& x : a) x = {d(rng), d(rng)};
            for (Complex& x : b) x = {d(rng), d(rng)};
            std::vector<double> re(b.size()), im(b.size());
            for (size_t i = 0; i < b.size(); ++i) {
                re[i] = b[i].real();
                im[i] = b[i].imag();
            }
            const SplitComplex planes{re.data(), im.data()};
            // Both outputs start as 7+7j, so any slot the call leaves alone keeps that value and
            // can be told apart.
            std::vector<Complex> expected(a.size(), Complex(7.0, 7.0));
            std::vector<Complex> out(a.size(), Complex(7.0, 7.0));
            std::vector<Complex> inPlace = a;
            if (conjugate) {
                MultiplyConjugateElementwise(a.data(), b.data(), expected.data(), n);
                MultiplyConjugateBySplit(a.data(), planes, out.data(), n);
                MultiplyConjugateBySplit(inPlace.data(), planes, inPlace.data(), n);
            } else {
                MultiplyElementwise(a.data(), b.data(), expected.data(), n);
                MultiplyBySplit(a.data(), planes, out.data(), n);
                MultiplyBySplit(inPlace.data(), planes, inPlace.data(), n);
            }
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(out[i], expected[i]) << conjugate << " " << n << " " << i;
                EXPECT_EQ(inPlace[i], expected[i]) << conjugate << " " << n << " " << i;
            }
            // Slot n must keep its fill value in the separate output and its original value in the
            // in-place copy. With n = 0 this is the only check made.
            EXPECT_EQ(out[n], Complex(7.0, 7.0));
            EXPECT_EQ(inPlace[n], a[n]);
        }
    }
}

}  // namespace
