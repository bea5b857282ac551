// The multitone comb's tables against the plain sum of every tone's sine and cosine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "wq_multitone_comb.h"
#include "wq_sample_processing.h"

namespace {

struct Tables {
    std::vector<double> a, b;
};

// The tones one by one, each sample from its own sine and cosine.
Tables DirectSum(const std::vector<CombTone>& tones, double amplitude, size_t length)
{
    Tables direct{std::vector<double>(length), std::vector<double>(length)};
    const double L = static_cast<double>(length);
    for (const CombTone& tone : tones) {
        for (size_t j = 0; j < length; ++j) {
            const double theta = static_cast<double>(j) * kTwoPi * tone.cycles / L + tone.phase;
            direct.a[j] += amplitude * std::sin(theta);
            direct.b[j] += amplitude * std::cos(theta);
        }
    }
    return direct;
}

Tables Synthesized(const std::vector<CombTone>& tones, double amplitude, size_t length)
{
    // A guard sample past each table shows a write beyond the length.
    Tables fast{std::vector<double>(length + 1, 7.0), std::vector<double>(length + 1, 7.0)};
    SynthesizeComb(tones, amplitude, std::span(fast.a.data(), length), std::span(fast.b.data(), length));
    EXPECT_EQ(fast.a.back(), 7.0);
    EXPECT_EQ(fast.b.back(), 7.0);
    fast.a.pop_back();
    fast.b.pop_back();
    return fast;
}

// Tones -half .. count - half - 1 with phases drawn from a fixed sequence, those nearer the centre
// than `notch` left out.
std::vector<CombTone> Comb(int count, int notch, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, kTwoPi);
    std::vector<CombTone> tones;
    for (int i = -count / 2; i < count - count / 2; ++i) {
        const double phi = phase(rng);
        if (std::abs(i) >= notch) tones.push_back({i, phi});
    }
    return tones;
}

// Rounding of the direct sines grows with their phase, up to 2 pi x 1000 rad, and the written 2 pi
// of the direct sum is 4e-13 above the true one.
double Tolerance(double amplitude, size_t tones) { return 1e-9 * amplitude * std::sqrt(static_cast<double>(tones)); }

double MaxDifference(const std::vector<double>& x, const std::vector<double>& y)
{
    double worst = 0;
    for (size_t j = 0; j < x.size(); ++j) worst = std::max(worst, std::fabs(x[j] - y[j]));
    return worst;
}

// Table lengths of every kind the setup makes (short ones of any length, prime ones included;
// multiples of 12, 24 and 120; the cap of 2000), combs up to the widest the flat band allows.
TEST(MultitoneComb, MatchesTheDirectSumOfTheTones)
{
    const struct {
        size_t length;
        std::vector<CombTone> tones;
    } cases[] = {
        {18, {{0, 0.0}}},
        {18, {{1, 0.3}}},
        {59, {{-1, 1.0}, {3, -2.0}}},
        {59, Comb(43, 0, 1)},
        {180, Comb(135, 2, 2)},
        {1128, Comb(844, 0, 3)},
        {1920, Comb(1023, 0, 4)},
        {1920, Comb(1023, 100, 5)},
        {2000, Comb(1022, 0, 6)},
        {2000, Comb(4, 0, 7)},
    };
    const double amplitude = 16384 / std::sqrt(1023.0);
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.length) + " samples, " + std::to_string(c.tones.size()) + " tones";
        const Tables direct = DirectSum(c.tones, amplitude, c.length);
        const Tables fast = Synthesized(c.tones, amplitude, c.length);
        const double tolerance = Tolerance(amplitude, c.tones.size());
        EXPECT_LE(MaxDifference(fast.a, direct.a), tolerance) << name;
        EXPECT_LE(MaxDifference(fast.b, direct.b), tolerance) << name;
    }
}

// Cycles beyond the table length fold back onto the same samples, as in the direct sum; tones on
// one bin add up.
TEST(MultitoneComb, TonesOnTheSameSamplesAddUp)
{
    const std::vector<CombTone> tones = {{-25, 0.5}, {5, -1.0}, {35, 0.25}, {5, 2.0}};
    const Tables direct = DirectSum(tones, 3.0, 30);
    const Tables fast = Synthesized(tones, 3.0, 30);
    EXPECT_LE(MaxDifference(fast.a, direct.a), Tolerance(3.0, tones.size()));
    EXPECT_LE(MaxDifference(fast.b, direct.b), Tolerance(3.0, tones.size()));
}

TEST(MultitoneComb, NoTonesGiveSilence)
{
    const Tables fast = Synthesized({}, 100.0, 1920);
    EXPECT_TRUE(std::all_of(fast.a.begin(), fast.a.end(), [](double v) { return v == 0.0; }));
    EXPECT_TRUE(std::all_of(fast.b.begin(), fast.b.end(), [](double v) { return v == 0.0; }));
}

// Hosts set up generators on several threads: lengths first used on several threads at once give
// the same samples as one after the other.
TEST(MultitoneComb, ThreadsSynthesizingAtOnceAgree)
{
    const std::vector<size_t> lengths = {24, 37, 53, 264, 1176, 1440};
    std::vector<std::vector<Tables>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < lengths.size(); ++k) {
                const size_t length = lengths[(k + t) % lengths.size()];
                std::vector<double> a(length), b(length);
                SynthesizeComb(Comb(15, 0, 9), 1.0, a, b);
                results[t].push_back({a, b});
            }
        });
    for (auto& thread : threads) thread.join();
    std::vector<Tables> serial;
    for (const size_t length : lengths) serial.push_back(Synthesized(Comb(15, 0, 9), 1.0, length));
    for (size_t t = 0; t < results.size(); ++t) {
        for (size_t k = 0; k < lengths.size(); ++k) {
            const Tables& expected = serial[(k + t) % lengths.size()];
            EXPECT_EQ(results[t][k].a, expected.a) << "thread " << t << ", length " << expected.a.size();
            EXPECT_EQ(results[t][k].b, expected.b) << "thread " << t << ", length " << expected.b.size();
        }
    }
}

}  // namespace
