/*
 * Checks BlockMixer against ToneBuffer over 300 consecutive blocks of random samples: each mixed
 * block must match the block multiplied by the tone's current data, with the tone advanced
 * afterwards, so the mixer has to carry its phase across blocks exactly as the tone does. A second
 * test requires mixing into the input array to give the same bits as mixing into a separate one,
 * and requires a negative length to throw qv_exception.
 */
#include <gtest/gtest.h>

#include <complex>
#include <random>

#include "base/qv_exception.h"
#include "dsp/aligned_array.h"
#include "dsp/block_mixer.h"
#include "dsp/tone_buffer.h"
#include "dsp/vector_ops.h"

namespace {

using Complex = std::complex<double>;

// One parameter set. The instantiation's name generator returns name as the gtest case suffix.
// length, rFreq and phase go unchanged to both BlockMixer and ToneBuffer.
struct MixerCase {
    const char* name;
    int length;
    double rFreq;
    double phase;
};

// The mixer must agree with the per-sample tone block after block, including frequencies that
// reduce to just below one cycle (a tiny negative tuning error), phases beyond 2 pi and block
// lengths whose fractional cycles carry the phase from block to block.
class BlockMixerMatchesTone : public ::testing::TestWithParam<MixerCase> {};

TEST_P(BlockMixerMatchesTone, OverManyBlocks)
{
    const MixerCase c = GetParam();
    BlockMixer mixer(c.length, c.rFreq, c.phase);
    ToneBuffer tone(c.length, c.rFreq, c.phase);
    ASSERT_EQ(mixer.Length(), c.length);
    // A fixed seed makes every run draw the same blocks, so a failure reproduces.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    AlignedArray<Complex> samples(static_cast<uint64_t>(c.length));
    AlignedArray<Complex> mixed(static_cast<uint64_t>(c.length));
    AlignedArray<Complex> expected(static_cast<uint64_t>(c.length));
    double worst = 0.0;
    for (int block = 0; block < 300; ++block) {
        for (Complex& x : samples) x = {d(rng), d(rng)};
        // The expected block is taken before Advance, so it uses the tone's phase for this block;
        // Mix must likewise use that phase and then move past it.
        MultiplyElementwise(samples.data(), tone.Data(), expected.data(), c.length);
        tone.Advance();
        mixer.Mix(samples.data(), mixed.data());
        // Dividing by |samples[k]| turns this into the error of the tone factor alone, whatever
        // the sample's size; worst keeps the largest such error over all 300 blocks.
        for (int k = 0; k < c.length; ++k) worst = std::max(worst, std::abs(mixed[k] - expected[k]) / std::abs(samples[k]));
    }
    EXPECT_LT(worst, 1e-10);
}

// A length of 1000 at 1/87.5 cycles per sample gives about 11.43 cycles per block, so each block
// starts at a fractional phase carried from the one before.
INSTANTIATE_TEST_SUITE_P(
    Tones, BlockMixerMatchesTone,
    ::testing::Values(MixerCase{"Silent", 1024, 0.0, 0.0}, MixerCase{"TinyNegativeError", 16384, -6.8e-11, 0.0},
                      MixerCase{"AudioOffset", 4096, -1234.5 / 486111.1111111111, 0.0},
                      MixerCase{"FractionalCyclesPerBlock", 1000, 1.0 / 87.5, 7.0},
                      MixerCase{"NearNyquist", 333, 0.4999, -2.0}, MixerCase{"AboveOneCycle", 512, 3.3, 0.5}),
    [](const ::testing::TestParamInfo<MixerCase>& info) { return info.param.name; });

TEST(BlockMixer, MixesInPlaceAndRejectsNegativeLengths)
{
    BlockMixer outOfPlace(256, 0.01, 0.2);
    BlockMixer inPlace(256, 0.01, 0.2);
    AlignedArray<Complex> src(256), dst(256), same(256);
    for (int block = 0; block < 3; ++block) {
        // Both mixers get identical input, and the imaginary part changes with the block so every
        // block differs; EXPECT_EQ requires bit-equal results, so having the output alias the
        // input must not change anything.
        for (int k = 0; k < 256; ++k) src[k] = same[k] = {0.5 + k, -1.0 * block};
        outOfPlace.Mix(src.data(), dst.data());
        inPlace.Mix(same.data(), same.data());
        for (int k = 0; k < 256; ++k) EXPECT_EQ(dst[k], same[k]);
    }
    EXPECT_THROW(BlockMixer(-1, 0.1, 0.0), qv_exception);
}

}  // namespace
