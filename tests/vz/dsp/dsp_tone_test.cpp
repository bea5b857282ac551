#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "base/qv_exception.h"
#include "dsp/tone_buffer.h"

namespace {

TEST(ToneBuffer, NegativeFrequencyIsTheSameToneAsOneCycleHigher)
{
    ToneBuffer negative(512, -0.25, 0.3);
    ToneBuffer positive(512, 0.75, 0.3);
    EXPECT_EQ(negative.RelativeFrequency(), 0.75);
    for (int k = 0; k < 512; ++k) {
        EXPECT_NEAR(negative.Data()[k].real(), positive.Data()[k].real(), 1e-12);
        EXPECT_NEAR(negative.Data()[k].imag(), positive.Data()[k].imag(), 1e-12);
        // -0.25 cycles per sample: exp(j (0.3 - pi k / 2)).
        const std::complex<double> expected = std::polar(1.0, 0.3 - std::numbers::pi / 2 * k);
        EXPECT_NEAR(std::abs(negative.Data()[k] - expected), 0.0, 1e-10);
    }
}

// Consecutive blocks are one continuous tone, also after the phase has wrapped many times
// (hours of streaming), and every sample has unit magnitude.
TEST(ToneBuffer, BlocksJoinWithoutAPhaseJump)
{
    const double r = 1.0 / 87.5;
    ToneBuffer tone(4096, r, 0.0);
    std::complex<double> last = tone.Data()[4095];
    const std::complex<double> step = std::polar(1.0, 2.0 * std::numbers::pi * r);
    for (int block = 1; block < 2000; ++block) {
        tone.Advance();
        EXPECT_NEAR(std::abs(tone.Data()[0] - last * step), 0.0, 1e-9) << "block " << block;
        EXPECT_GE(tone.NextPhase(), 0.0);
        EXPECT_LT(tone.NextPhase(), 2.0 * std::numbers::pi);
        last = tone.Data()[4095];
    }
    for (int k = 0; k < 4096; ++k) EXPECT_NEAR(std::abs(tone.Data()[k]), 1.0, 1e-12);

    // Same place computed directly: sample 2000 x 4096 of the tone.
    const double cycles = r * 2000.0 * 4096.0;
    const std::complex<double> direct = std::polar(1.0, 2.0 * std::numbers::pi * (cycles - std::floor(cycles)));
    tone.Advance();
    EXPECT_NEAR(std::abs(tone.Data()[0] - direct), 0.0, 1e-9);
}

// A stoppable build asks before each piece and computes nothing once told to stop, so that a stop
// during a table of 2^24 samples waits for one piece at most. Allowed to the end, it asks once per
// piece and gives the table (and the next block's phase) of the plain build.
TEST(ToneBuffer, AStoppableBuildEndsAtTheFirstQuestionAfterTheStop)
{
    constexpr int kPiece = ToneBuffer::kPieceSamples;
    const int length = 5 * kPiece + 100;
    const ToneBuffer whole(length, 0.013, 0.4);
    for (const int allowed : {0, 1, 3, 5, 6}) {
        SCOPED_TRACE(allowed);
        int asked = 0;
        const ToneBuffer tone(length, 0.013, 0.4, [&] { return ++asked <= allowed; });
        const bool complete = allowed == 6;
        EXPECT_EQ(asked, complete ? 6 : allowed + 1);
        EXPECT_EQ(tone.Filled(), complete ? length : allowed * kPiece);
        EXPECT_EQ(tone.Complete(), complete);
        for (int k = 0; k < tone.Filled(); ++k) {
            ASSERT_EQ(tone.Data()[k], whole.Data()[k]) << k;
        }
        if (complete) {
            EXPECT_EQ(tone.NextPhase(), whole.NextPhase());
        }
    }
    int asked = 0;
    const ToneBuffer empty(0, 0.013, 0.4, [&] { return ++asked > 0; });
    EXPECT_TRUE(empty.Complete());
    EXPECT_EQ(asked, 0);
}

TEST(ToneBuffer, EmptyAndNegativeLengths)
{
    ToneBuffer empty(0, 0.1, 0.0);
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_THROW(ToneBuffer(-1, 0.1, 0.0), qv_exception);
}

}  // namespace
