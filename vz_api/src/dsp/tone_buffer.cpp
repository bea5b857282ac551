/*
 * Builds one block of a complex tone after reducing the frequency and wrapping the phase. Generate
 * fills the block in stoppable pieces and moves the phase on only once every sample is done, so
 * Advance() yields the next block.
 */
#include "dsp/tone_buffer.h"

#include <cmath>
#include <numbers>

#include "base/qv_exception.h"
#include "dsp/piecewise_loop.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double WrapPhase(double phase)
{
    // fmod keeps the sign of its argument, hence the correction; a tiny negative phase can round
    // to exactly 2 pi after it, which then maps to 0.
    double wrapped = std::fmod(phase, kTwoPi);
    if (wrapped < 0.0) wrapped += kTwoPi;
    return wrapped < kTwoPi ? wrapped : 0.0;
}

}  // namespace

ToneBuffer::ToneBuffer(int length, double rFreq, double phase)
    : ToneBuffer(length, rFreq, phase, [] { return true; })
{
}

ToneBuffer::ToneBuffer(int length, double rFreq, double phase, const std::function<bool()>& keepGoing)
    : m_length(length)
{
    if (length < 0) throw qv_exception("Invalid smart_array length in malloc()");
    // Example: -0.25 - floor(-0.25) = 0.75.
    double reduced = rFreq - std::floor(rFreq);
    if (reduced >= 1.0) reduced = 0.0;  // a tiny negative frequency rounds up to 1
    m_rFreq = reduced;
    m_phase = WrapPhase(phase);
    m_data.Allocate(static_cast<uint64_t>(length));
    Generate(keepGoing);
}

void ToneBuffer::Advance() noexcept
{
    Generate([] { return true; });
}

template <typename KeepGoing>
void ToneBuffer::Generate(const KeepGoing& keepGoing)
{
    m_filled = RunInPieces(m_length, kPieceSamples, keepGoing, [this](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            // Each angle comes from k directly, so rounding does not build up along the block.
            const double angle = kTwoPi * m_rFreq * k + m_phase;
            m_data[k] = {std::cos(angle), std::sin(angle)};
        }
    });
    if (!Complete()) return;
    // Only the fractional cycles of the block move the phase; taking them first keeps the sum
    // small whatever the block length.
    const double cycles = m_rFreq * m_length;
    // Example: r = 0.25 and length 10 give 2.5 cycles, so the phase moves by pi.
    m_phase = WrapPhase(m_phase + kTwoPi * (cycles - std::floor(cycles)));
}
