// End-to-end tests of the IQ stream: the simulated analyzer renders a scene of tones through its
// LO model on its continuous stream, the library tunes, mixes, filters, decimates and buffers it,
// and the tests read it through the IQ exports.
//
// Levels: the simulated chain turns a tone of P dBm into a complex tone whose FFT-bin reading
// (20 log10 A + 3.0103 dB) is P plus the chain gain; the decimator's filter passes it at unit gain
// times the IF correction 10^((c + 3) / 20), c being the device model's correction at the tone's
// offset from the centre. Tolerance 0.1 dB (noise at -100 dBFS, float samples).
//
// Timing: gated tests hold the virtual clock at a limit (virtual_clock.h), so that the engine
// processes exactly the blocks the instrument completed by then. Block b (16384 samples from the
// 'T' frame at t0) is complete at the first whole millisecond t with (t - t0) fs / 1000 at least
// 16384 (b + 1), since the engine polls every millisecond; that is its stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <future>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "cal_test_support.h"
#include "calibration/device_corr.h"
#include "dsp/fft_planner.h"
#include "engines/engine_iq.h"
#include "settings/settings.h"
#include "sim_sample_streams.h"
#include "sim_scene.h"
#include "virtual_clock.h"

namespace {

using Complex = std::complex<double>;

constexpr double kFs = 486111.1111111111;
constexpr int kInputBlock = 16384;
// Blocks the engine's sample ring holds.
constexpr int kRingBlocks = 32;
constexpr double kToneDbm = -30.0;
constexpr double kLevelToleranceDb = 0.1;
constexpr double kFrequencyToleranceHz = 0.1;
constexpr double kFilterGainOffsetDb = 3.0;    // the filter's +3 dB on the model's correction
constexpr double kBinReadingOffsetDb = 3.0103;  // FFT-bin reading of a complex tone over 20 log10 A

char ModelDigit(int type) { return type <= 2 ? static_cast<char>('0' + type) : '3'; }
char Revision(int type) { return type == 4 ? '1' : '0'; }

// Centre of the tone tests: the smaller model's low band, the larger model's band 2 (first LO
// above the input, spectrum inverted by the front end).
double CentreFor(int type) { return type <= 2 ? 100e6 : 5e9; }

// Frequency of a single dominant tone from the mean phase step between samples.
double EstimateFrequencyHz(const std::vector<Complex>& x, double rate)
{
    Complex sum = 0.0;
    for (size_t i = 1; i < x.size(); ++i) sum += x[i] * std::conj(x[i - 1]);
    return std::arg(sum) * rate / (2.0 * std::numbers::pi);
}

// 20 log10 of the amplitude of the complex tone at hz.
double AmplitudeDb(const std::vector<Complex>& x, double hz, double rate)
{
    Complex sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        sum += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * hz / rate * static_cast<double>(i));
    }
    return 20.0 * std::log10(std::abs(sum) / static_cast<double>(x.size()));
}

struct IQRead {
    int status = 0;
    std::vector<Complex> samples;
    vzIQDataBlock block{};
};

class IQStreamTest : public CalibrationTest {
protected:
    void TearDown() override
    {
        VirtualClock::ClearLimit();
        CalibrationTest::TearDown();
    }

    // Attaches an analyzer of this type with neutral correction files and opens it.
    void Open(int type, int serial = 23456789)
    {
        m_analyzer = AddAnalyzer(std::to_string(serial), ModelDigit(type), Revision(type));
        WriteFileBytes(SmallFile(serial), calfix::SmallImage().File());
        WriteFileBytes(TableFile(serial), type <= 2 ? calfix::K7Table().File() : calfix::K9Table().File());
        ASSERT_EQ(vzOpenDeviceBySerialNumber(&m_handle, serial), vzStatusNoError);
    }

    void SetTone(double rfHz)
    {
        SimScene scene;
        scene.AddTone(SimTone{rfHz, kToneDbm});
        m_analyzer->Stream().SetScene(scene);
    }

    // Manual front end (attenuator 0, gain index 1): the chain gain is known and fixed.
    void Start(double centre, int decimation, double bandwidth)
    {
        ASSERT_EQ(vzConfigCenterSpan(m_handle, centre, 1e5), vzStatusNoError);
        ASSERT_EQ(vzConfigIQ(m_handle, decimation, bandwidth), vzStatusNoError);
        ASSERT_EQ(vzConfigGainAtten(m_handle, 0, 1, false), vzStatusNoError);
        ASSERT_EQ(vzInitiate(m_handle, vzModeIQ), vzStatusNoError);
    }

    IQRead Read(int count, bool purge = false)
    {
        IQRead read;
        std::vector<float> floats(2 * static_cast<size_t>(count));
        read.block.m_samples = floats.data();
        read.block.m_sampleCount = count;
        read.block.m_purge = purge ? 1 : 0;
        read.status = vzGetIQData(m_handle, &read.block);
        for (int i = 0; i < count; ++i) read.samples.emplace_back(floats[2 * i], floats[2 * i + 1]);
        return read;
    }

    // count continuous samples past the filter's start: a purged read of one block (which may
    // still hold the start) is dropped. The engine runs freely, so a host thread held up long
    // enough loses samples; such a read is repeated.
    IQRead SettledRead(int count, int blockLength)
    {
        IQRead read;
        for (int attempt = 0; attempt < 5; ++attempt) {
            EXPECT_EQ(Read(blockLength, true).status, vzStatusNoError);
            read = Read(count);
            if (read.block.m_samplesLost == 0) break;
        }
        EXPECT_EQ(read.block.m_samplesLost, 0);
        return read;
    }

    // What the tone's amplitude must read in dB (20 log10 A) at this offset from the centre.
    double ExpectedAmplitudeDb(double centre, double offset, int ifPath)
    {
        DeviceCorr* model = g_deviceTable[m_handle].Calibration().m_corrections.get();
        const double c = model->AmplitudeCorrection(centre + offset, 0, 1, ifPath, offset, -1);
        return SimExpectedToneDb(m_analyzer->Stream().Scene(), m_analyzer->Synth().State(), kToneDbm) -
               kBinReadingOffsetDb + c + kFilterGainOffsetDb;
    }

    // Lets the clock run to limitMs and waits until the engine thread is held there. While it
    // streams it polls every millisecond, so it is held exactly at the limit; elsewhere a pause of
    // up to `slackMs` may stop it short of the limit.
    static void RunClockTo(uint64_t limitMs, uint64_t slackMs = 0)
    {
        VirtualClock::SetLimitMs(limitMs);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (VirtualClock::WaitersAtLimit() == 0 || VirtualClock::NowMs() + slackMs < limitMs) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine never reached " << limitMs << " ms";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Starts with the clock held from the start on and lets it run in small steps until the stream
    // has started, so that no block is complete yet; returns the virtual time of the 'T' frame.
    uint64_t StartHeld(double centre, int decimation, double bandwidth)
    {
        m_analyzer->ClearFrames();
        uint64_t limit = VirtualClock::NowMs();
        VirtualClock::SetLimitMs(limit);
        auto starter = std::async(std::launch::async, [&] { Start(centre, decimation, bandwidth); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int attempt = 0; attempt < 2000; ++attempt) {
            const auto frames = m_analyzer->FramesOf('T');
            // Once the stream runs, the clock waits for the start call to return, which needs no
            // more steps: further steps would let blocks complete before the test holds the clock.
            if (!frames.empty()) {
                if (starter.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                    VirtualClock::ClearLimit();
                    ADD_FAILURE() << "the start call did not return once the stream ran";
                    return 0;
                }
                return frames.front().timeMs;
            }
            // Steps of 5 ms (a command's pause); a longer pause passes after a few steps. A step is
            // taken only for a thread waiting at the limit: a set-up that computes (a first start
            // waiting for its filter's measurement) must not let the stream run ahead meanwhile.
            limit += 5;
            VirtualClock::SetLimitMs(limit);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (VirtualClock::WaitersAtLimit() == 0 ||
                   (VirtualClock::NowMs() + 5 <= limit && std::chrono::steady_clock::now() < giveUp)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    VirtualClock::ClearLimit();
                    ADD_FAILURE() << "the start never waited for the clock";
                    return 0;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        VirtualClock::ClearLimit();
        ADD_FAILURE() << "no stream started";
        return 0;
    }

    // Virtual time at which block b of a stream started at t0 is complete.
    static uint64_t BlockCompleteMs(uint64_t t0, int b)
    {
        const uint64_t samples = static_cast<uint64_t>(kInputBlock) * static_cast<uint64_t>(b + 1);
        return t0 + (samples * 9 + 4374) / 4375;
    }

    static void ExpectStamp(const vzIQDataBlock& block, uint64_t ms)
    {
        const uint64_t seconds = static_cast<uint64_t>(VirtualClock::kEpochSeconds) + ms / 1000;
        EXPECT_EQ(static_cast<uint32_t>(block.m_timeSeconds), static_cast<uint32_t>(seconds));
        EXPECT_EQ(block.m_timeMilliseconds, static_cast<int>(ms % 1000));
    }

    std::shared_ptr<SimAnalyzer> m_analyzer;
    int m_handle = -1;
};

struct ToneCase {
    int type;
    int decimationLog2;
};

class IQToneTest : public IQStreamTest, public testing::WithParamInterface<ToneCase> {};

// A tone above the centre comes out at its offset (upper stays upper, also on the larger model's
// inverting band), at the level the calibration predicts, and the stream information matches the
// decimation.
TEST_P(IQToneTest, ToneAppearsAtItsOffsetAndLevel)
{
    const ToneCase c = GetParam();
    Open(c.type);
    const double centre = CentreFor(c.type);
    const double bandwidth = MaxIQBandwidth(c.decimationLog2);
    const double offset = 0.2 * bandwidth;
    SetTone(centre + offset);
    Start(centre, 1 << c.decimationLog2, bandwidth);

    int blockLength = 0;
    double reportedBandwidth = 0.0;
    double rate = 0.0;
    ASSERT_EQ(vzQueryStreamInfo(m_handle, &blockLength, &reportedBandwidth, &rate), vzStatusNoError);
    EXPECT_EQ(blockLength, kInputBlock >> c.decimationLog2);
    EXPECT_EQ(reportedBandwidth, bandwidth);
    EXPECT_DOUBLE_EQ(rate, kFs / (1 << c.decimationLog2));

    const IQRead read = SettledRead(2 * blockLength, blockLength);
    ASSERT_EQ(read.status, vzStatusNoError);
    EXPECT_NEAR(EstimateFrequencyHz(read.samples, rate), offset, kFrequencyToleranceHz);
    const int ifPath = 0;  // centres of 10 MHz and more at the default reference level: second IF
    EXPECT_NEAR(AmplitudeDb(read.samples, offset, rate), ExpectedAmplitudeDb(centre, offset, ifPath),
                kLevelToleranceDb);
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
}

std::vector<ToneCase> AllToneCases()
{
    std::vector<ToneCase> cases;
    for (int type = 1; type <= 4; ++type) {
        for (int d = 0; d <= 7; ++d) cases.push_back({type, d});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndDecimation, IQToneTest, testing::ValuesIn(AllToneCases()),
                         [](const testing::TestParamInfo<ToneCase>& info) {
                             return "Type" + std::to_string(info.param.type) + "Decimation" +
                                    std::to_string(1 << info.param.decimationLog2);
                         });

// On every band of the larger model a tone above the centre stays above it, whether the front end
// inverts the spectrum there (bands 2 and 3) or not.
TEST_F(IQStreamTest, UpperSideStaysUpperOnEveryBandOfTheLargerModel)
{
    Open(3);
    DeviceCorr* model = g_deviceTable[m_handle].Calibration().m_corrections.get();
    for (double centre : {50e6, 1e9, 5e9, 7e9, 9e9, 11e9}) {
        SCOPED_TRACE("centre " + std::to_string(centre) + " band " + std::to_string(model->BandIndex(centre)));
        const double offset = 12345.0;
        SetTone(centre + offset);
        Start(centre, 4, 100000.0);
        const IQRead read = SettledRead(8192, 4096);
        ASSERT_EQ(read.status, vzStatusNoError);
        EXPECT_NEAR(EstimateFrequencyHz(read.samples, kFs / 4), offset, kFrequencyToleranceHz);
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    }
}

// With the clock held after 20 blocks, reads of 100 samples carry stamps that advance by exactly
// the duration of the samples before them (no truncation per read, no drift); a read that finds
// the buffer empty gets the next block's own stamp.
TEST_F(IQStreamTest, StampsAdvanceBySamplesOverRateWithoutDrift)
{
    Open(1);
    SetTone(100.01e6);
    const uint64_t t0 = StartHeld(100e6, 1, 200000.0);
    const int blocks = 20;
    RunClockTo(BlockCompleteMs(t0, blocks - 1));

    const int total = blocks * kInputBlock;
    int taken = 0;
    while (taken < total) {
        const int count = std::min(100, total - taken);
        const IQRead read = Read(count);
        ASSERT_EQ(read.status, vzStatusNoError);
        ASSERT_EQ(read.block.m_samplesLost, 0);
        ASSERT_EQ(read.block.m_samplesRemaining, total - taken - count);
        const uint64_t expected = BlockCompleteMs(t0, 0) + static_cast<uint64_t>(taken) * 9 / 4375;
        ExpectStamp(read.block, expected);
        if (HasFailure()) FAIL() << "after " << taken << " samples";
        taken += count;
    }

    RunClockTo(BlockCompleteMs(t0, blocks));
    const IQRead next = Read(100);
    ASSERT_EQ(next.status, vzStatusNoError);
    ExpectStamp(next.block, BlockCompleteMs(t0, blocks));
}

// A host that falls behind: after 40 blocks without a read the buffer holds only what came after
// the overflow; the next read reports the loss once, delivers the block that found the buffer
// full, stamped with its own time, and a purged read then gets the next new block.
TEST_F(IQStreamTest, ReaderThatFallsBehindSeesTheLossThenFreshSamples)
{
    Open(1);
    SetTone(100.01e6);
    const int block = kInputBlock / 8;
    const uint64_t t0 = StartHeld(100e6, 8, 25000.0);
    RunClockTo(BlockCompleteMs(t0, 39));

    const IQRead first = Read(block);
    ASSERT_EQ(first.status, vzStatusNoError);
    EXPECT_EQ(first.block.m_samplesLost, 1);
    EXPECT_EQ(first.block.m_samplesRemaining, 8 * block);
    ExpectStamp(first.block, BlockCompleteMs(t0, 31));

    const IQRead second = Read(block);
    EXPECT_EQ(second.block.m_samplesLost, 0);
    ExpectStamp(second.block, BlockCompleteMs(t0, 31) + static_cast<uint64_t>(block) * 8 * 9 / 4375);

    // A purged read starts with the first sample of a block written after the call (the blocks
    // held so far end with block 39) and carries that block's stamp. The clock stays held until
    // the read has purged the ring, and then lets one block through: however late the reader
    // runs, no block is written between its purge and its wait, and none after the one it waits
    // for.
    auto reader = std::async(std::launch::async, [&] { return Read(block, true); });
    const auto& engine = dynamic_cast<const IQEngine&>(*g_deviceTable[m_handle].RunningEngine());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (engine.BufferedSamples() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            VirtualClock::ClearLimit();
            FAIL() << "the purged read never purged";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    RunClockTo(BlockCompleteMs(t0, 40));
    if (reader.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        VirtualClock::ClearLimit();
        FAIL() << "the purged read took no block";
    }
    const IQRead purged = reader.get();
    ASSERT_EQ(purged.status, vzStatusNoError);
    EXPECT_EQ(purged.block.m_samplesLost, 0);
    EXPECT_EQ(purged.block.m_samplesRemaining, 0);
    ExpectStamp(purged.block, BlockCompleteMs(t0, 40));
}

// vzGetIQ_64f delivers the same samples as vzGetIQ_32f, widened: two starts of the same stream
// give the same first block.
TEST_F(IQStreamTest, DoubleGetterDeliversTheFloatSamplesWidened)
{
    Open(1);
    SetTone(100.0123e6);
    const int block = kInputBlock / 4;
    std::vector<float> floats(2 * static_cast<size_t>(block));
    std::vector<double> doubles(2 * static_cast<size_t>(block) + 1, 99.0);
    uint64_t t0 = StartHeld(100e6, 4, 100000.0);
    RunClockTo(BlockCompleteMs(t0, 0));
    ASSERT_EQ(vzGetIQ_32f(m_handle, floats.data()), vzStatusNoError);
    VirtualClock::ClearLimit();
    ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);

    t0 = StartHeld(100e6, 4, 100000.0);
    RunClockTo(BlockCompleteMs(t0, 0));
    ASSERT_EQ(vzGetIQ_64f(m_handle, doubles.data()), vzStatusNoError);
    VirtualClock::ClearLimit();
    for (size_t i = 0; i < floats.size(); ++i) ASSERT_EQ(doubles[i], static_cast<double>(floats[i])) << i;
    EXPECT_EQ(doubles.back(), 99.0);
    EXPECT_GT(std::abs(floats[2 * static_cast<size_t>(block) - 2]), 0.0f);
}

// A read waiting for samples that will not come before the stop returns at once when the
// measurement is aborted, before the engine thread could deliver anything more.
TEST_F(IQStreamTest, AbortEndsAWaitingRead)
{
    Open(1);
    SetTone(100.01e6);
    (void)StartHeld(100e6, 2, 100000.0);
    std::vector<float> samples(2 * 4 * kInputBlock);
    auto reader = std::async(std::launch::async,
                             [&] { return vzGetIQ(m_handle, samples.data(), 4 * kInputBlock, 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int stopsBefore = m_analyzer->Stream().StopCommands();
    auto aborter = std::async(std::launch::async, [&] { return vzAbort(m_handle); });
    // The engine is still held at the clock limit: the reader must return without it.
    const bool ready = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    VirtualClock::ClearLimit();
    ASSERT_TRUE(ready);
    EXPECT_EQ(reader.get(), vzStatusNotConfigured);
    EXPECT_EQ(aborter.get(), vzStatusNoError);
    EXPECT_EQ(m_analyzer->Stream().StopCommands() - stopsBefore, 3);
}

// Another handle's start may hold the planner while it plans its FFTs: an IQ start waits for it to
// plan its filter. With the planner held by the test, starts return, and so do the stops (vzAbort,
// and a new start on the same handle), without waiting for it. Once the planner is free, the
// decimation streams.
TEST_F(IQStreamTest, StopsDoNotWaitForAPlannerInUse)
{
    Open(1);
    const double centre = CentreFor(1);
    const int decimationLog2 = 7;
    const double bandwidth = MaxIQBandwidth(decimationLog2);
    const double offset = 0.2 * bandwidth;
    SetTone(centre + offset);
    std::unique_lock<std::recursive_mutex> planner(FftPlannerMutex());
    auto startsAndStops = std::async(std::launch::async, [&] {
        Start(centre, 1 << decimationLog2, bandwidth);
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
        Start(centre, 1 << decimationLog2, bandwidth);
        Start(centre, 1 << decimationLog2, bandwidth);
        EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
    });
    const bool returned = startsAndStops.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    planner.unlock();
    startsAndStops.get();
    ASSERT_TRUE(returned) << "a stop waited for the planner";

    Start(centre, 1 << decimationLog2, bandwidth);
    const int blockLength = kInputBlock >> decimationLog2;
    const IQRead read = SettledRead(2 * blockLength, blockLength);
    ASSERT_EQ(read.status, vzStatusNoError);
    EXPECT_NEAR(EstimateFrequencyHz(read.samples, kFs / (1 << decimationLog2)), offset, kFrequencyToleranceHz);
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
}

// A stream whose filter is built stops without the planner, which another handle's start may hold.
TEST_F(IQStreamTest, AStreamingStopDoesNotWaitForThePlanner)
{
    Open(1);
    SetTone(100.01e6);
    Start(100e6, 4, 100000.0);
    ASSERT_EQ(Read(1024).status, vzStatusNoError);
    std::unique_lock<std::recursive_mutex> planner(FftPlannerMutex());
    auto aborter = std::async(std::launch::async, [&] { return vzAbort(m_handle); });
    const bool returned = aborter.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    planner.unlock();
    ASSERT_TRUE(returned) << "the stop waited for the planner";
    EXPECT_EQ(aborter.get(), vzStatusNoError);
}

// Unplugging the instrument: the stream reads time out, the waiting read still ends (the engine
// goes on with what it has) and reports the USB error from then on.
TEST_F(IQStreamTest, UnplugMakesReadsReportTheUsbError)
{
    Open(2);
    SetTone(100.01e6);
    Start(100e6, 16, 20000.0);
    ASSERT_EQ(Read(1024).status, vzStatusNoError);
    m_analyzer->Unplug();
    // Purged: the blocks the engine buffered before the unplug are not what this read waits for.
    auto reader = std::async(std::launch::async, [&] { return Read(4 * 1024, true).status; });
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), vzStatusUsbError);
    EXPECT_EQ(Read(100).status, vzStatusUsbError);
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
}

// Once the instrument is gone every stream read fails at once; the thread still lets a block's
// time pass after each instead of spinning. With the clock held, a thread that pauses is found
// asleep again and again; one that spins never sleeps.
TEST_F(IQStreamTest, ThreadPausesAfterEachFailedRead)
{
    // A deadlock guard: a thread that pauses sleeps again, however late the scheduler runs it.
    constexpr uint32_t kRealWaitMs = 60000;
    Open(1);
    SetTone(100.01e6);
    Start(100e6, 4, 100000.0);
    ASSERT_EQ(Read(1024).status, vzStatusNoError);
    VirtualClock::Freeze();
    m_analyzer->Unplug();
    for (int ms = 0; ms < 100; ++ms) {
        const bool asleep = VirtualClock::WaitForSleeper(kRealWaitMs);
        if (!asleep) VirtualClock::Thaw();
        ASSERT_TRUE(asleep) << "the stream thread spins after " << ms << " ms";
        VirtualClock::AdvanceMs(1);
    }
    VirtualClock::Thaw();
    EXPECT_EQ(Read(100).status, vzStatusUsbError);
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
}

// A stall longer than a block read's time-out: the error is reported from then on, and samples keep
// coming once the instrument resumes.
TEST_F(IQStreamTest, StallIsReportedAndTheStreamGoesOn)
{
    Open(1);
    SimStreamFaults faults;
    faults.stallFromMs = 100.0;
    faults.stallForMs = 400.0;
    m_analyzer->Stream().SetFaults(faults);
    SetTone(100.01e6);
    Start(100e6, 4, 100000.0);
    int status = vzStatusNoError;
    for (int i = 0; i < 100 && status == vzStatusNoError; ++i) status = Read(4096).status;
    EXPECT_EQ(status, vzStatusUsbError);
    // Past the stall (400 ms from 100 ms on) and the blocks that hold its repeated chunk.
    while (VirtualClock::NowMs() < 1500) ASSERT_EQ(Read(4096).status, vzStatusUsbError);
    ASSERT_EQ(Read(4096, true).status, vzStatusUsbError);
    const IQRead after = Read(8192);
    EXPECT_EQ(after.status, vzStatusUsbError);
    EXPECT_NEAR(EstimateFrequencyHz(after.samples, kFs / 4), 10e3, kFrequencyToleranceHz);
}

// The stream's header does not come within the read's time-out (nor do the samples of that first
// second); then the samples do, whole. The start has failed all the same: the reads report it,
// with their samples.
TEST_F(IQStreamTest, FailedStreamStartIsReportedWithTheSamples)
{
    Open(1);
    m_analyzer->Stream().SetFaults(SimStreamFaults::HeaderlessLateStream());
    SetTone(100.01e6);
    Start(100e6, 4, 100000.0);
    for (int i = 0; i < 3; ++i) {
        const IQRead read = Read(4096, true);
        EXPECT_EQ(read.status, vzStatusUsbError);
        EXPECT_GT(std::abs(read.samples.back()), 0.0f) << "the tone's samples come";
    }
}

// Frames sent since the last ClearFrames once the stream has started.
std::vector<std::vector<uint8_t>> FramesUntilStream(SimAnalyzer& analyzer)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (analyzer.FramesOf('T').empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::vector<uint8_t>> frames;
    for (const SimFrame& frame : analyzer.Frames()) {
        frames.push_back(frame.bytes);
        if (frame.Letter() == 'T') break;
    }
    return frames;
}

// The start on a smaller-model instrument with a preamplifier, automatic front end, centre
// 100 MHz, reference -20 dBm: the pre-tuning, the two temperature readings of the automatic
// choice, the second IF planned and programmed through the low-band divider, then the stream.
TEST_F(IQStreamTest, StartProgramsTheInstrumentAndStartsTheStream)
{
    using Frame = std::vector<uint8_t>;
    Open(2);
    ASSERT_EQ(vzConfigCenterSpan(m_handle, 100e6, 1e5), vzStatusNoError);
    ASSERT_EQ(vzConfigLevel(m_handle, -20.0), vzStatusNoError);
    ASSERT_EQ(vzConfigGainAtten(m_handle, 1, -1, false), vzStatusNoError);  // either automatic: both
    m_analyzer->ClearFrames();
    ASSERT_EQ(vzInitiate(m_handle, vzModeIQ), vzStatusNoError);
    const auto frames = FramesUntilStream(*m_analyzer);
    const DeviceSettings& settings = g_deviceTable[m_handle].Settings();
    const Frame expectedStart[] = {
        {'L', 0x00, 0x96, 0x41, 0xBC}, {'D', 0x01}, {'L', 0x08, 0x00, 0x83, 0x21}, {'L', 0x00, 0xB1, 0x00, 0xC0},
        {'K', 0x00}, {'K', 0x00}, {'M', 0x00},
        {'L', 0x00, 0x96, 0x41, 0xBC}, {'D', 0x01}, {'L', 0x08, 0x00, 0x80, 0x19}, {'L', 0x00, 0xA4, 0x80, 0x08},
        {'F', 0x01},
    };
    ASSERT_EQ(frames.size(), std::size(expectedStart) + 4);
    for (size_t i = 0; i < std::size(expectedStart); ++i) EXPECT_EQ(frames[i], expectedStart[i]) << "frame " << i;
    const size_t gains = std::size(expectedStart);
    EXPECT_EQ(frames[gains][0], 'I');
    EXPECT_EQ(frames[gains][1], 0x06);
    EXPECT_EQ(frames[gains + 1][1], 0x0C);
    EXPECT_EQ(frames[gains + 2], (Frame{'A', static_cast<uint8_t>(settings.m_attenIndex)}));
    EXPECT_EQ(frames[gains + 3], Frame{'T'});
    EXPECT_EQ(settings.m_attenIndex2, 2);  // the probe values stay in automatic mode
    EXPECT_EQ(settings.m_gainIndex2, 1);
    EXPECT_EQ(vzAbort(m_handle), vzStatusNoError);
}

// The first IF below a centre of 10 MHz or above a reference of 0.01 dBm, else the second.
TEST_F(IQStreamTest, IfChoiceFollowsTheCentreAndTheReference)
{
    Open(1);
    struct Case {
        double centre;
        double refLevel;
        uint8_t pathByte;
    };
    for (const Case c : {Case{9.9e6, -20.0, 0x00}, Case{100e6, -20.0, 0x01}, Case{100e6, 10.0, 0x00},
                         Case{10e6, 0.01, 0x01}}) {
        SCOPED_TRACE(std::to_string(c.centre) + " Hz, " + std::to_string(c.refLevel) + " dBm");
        ASSERT_EQ(vzConfigCenterSpan(m_handle, c.centre, 1e5), vzStatusNoError);
        ASSERT_EQ(vzConfigLevel(m_handle, c.refLevel), vzStatusNoError);
        m_analyzer->ClearFrames();
        ASSERT_EQ(vzInitiate(m_handle, vzModeIQ), vzStatusNoError);
        const auto frames = FramesUntilStream(*m_analyzer);
        ASSERT_EQ(vzAbort(m_handle), vzStatusNoError);
        std::vector<uint8_t> paths;
        for (const auto& frame : frames) {
            if (frame[0] == 'F') paths.push_back(frame[1]);
        }
        EXPECT_EQ(paths, std::vector<uint8_t>{c.pathByte});
    }
}

// The getters' checks and the sweep getters in IQ mode.
TEST_F(IQStreamTest, GettersCheckTheirArgumentsAndTheMode)
{
    Open(1);
    std::vector<float> floats(2 * kInputBlock);
    std::vector<double> doubles(2 * kInputBlock);
    vzIQDataBlock block{};
    block.m_samples = floats.data();
    block.m_sampleCount = 16;
    EXPECT_EQ(vzGetIQ(m_handle, floats.data(), 16, 0), vzStatusNotConfigured);
    EXPECT_EQ(vzGetIQ_32f(m_handle, floats.data()), vzStatusNotConfigured);
    EXPECT_EQ(vzGetIQ_64f(m_handle, doubles.data()), vzStatusNotConfigured);
    EXPECT_EQ(vzGetIQData(m_handle, &block), vzStatusNotConfigured);
    EXPECT_EQ(vzQueryStreamInfo(m_handle, nullptr, nullptr, nullptr), vzStatusNotConfigured);

    SetTone(100.01e6);
    ASSERT_EQ(vzConfigAcquisition(m_handle, vzDetectorMinMax, vzScaleLinear), vzStatusNoError);
    Start(100e6, 4, 50000.0);
    EXPECT_EQ(vzGetIQ(m_handle, floats.data(), 0, 0), vzStatusInvalidParameter);
    EXPECT_EQ(vzGetIQ(m_handle, nullptr, 16, 0), vzStatusNullParameter);
    EXPECT_EQ(vzGetIQ_32f(m_handle, nullptr), vzStatusNullParameter);
    EXPECT_EQ(vzGetIQData(m_handle, nullptr), vzStatusNullParameter);
    block.m_samples = nullptr;
    block.m_sampleCount = 0;
    EXPECT_EQ(vzGetIQData(m_handle, &block), vzStatusNullParameter);
    block.m_samples = floats.data();
    EXPECT_EQ(vzGetIQData(m_handle, &block), vzStatusInvalidParameter);

    int remaining = -5, lost = -5, seconds = -5, milliseconds = -5;
    EXPECT_EQ(vzGetIQDataUnpacked(9, floats.data(), 16, 0, &remaining, &lost, &seconds, &milliseconds),
              vzStatusInvalidDevice);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(milliseconds, 0);
    EXPECT_EQ(vzGetIQDataUnpacked(m_handle, floats.data(), 16, 1, &remaining, nullptr, &seconds, nullptr),
              vzStatusNoError);
    EXPECT_GE(seconds, static_cast<int>(VirtualClock::kEpochSeconds));

    // vzGetIQ_32f and vzGetIQ_64f deliver whole blocks of 4096 samples at decimation 4.
    std::fill(floats.begin(), floats.end(), 7.0f);
    std::fill(doubles.begin(), doubles.end(), 7.0);
    EXPECT_EQ(vzGetIQ_32f(m_handle, floats.data()), vzStatusNoError);
    EXPECT_EQ(vzGetIQ_64f(m_handle, doubles.data()), vzStatusNoError);
    EXPECT_NE(floats[2 * 4096 - 1], 7.0f);
    EXPECT_EQ(floats[2 * 4096], 7.0f);
    EXPECT_NE(doubles[2 * 4096 - 1], 7.0);
    EXPECT_EQ(doubles[2 * 4096], 7.0);

    // The sweep getters: full sweeps refuse the mode, partial ones count a block and write nothing
    // (not even a millivolt conversion).
    std::vector<float> min(512, -47.0f), max(512, -47.0f);
    int start = -1, stop = -1;
    EXPECT_EQ(vzGetSweep_32f(m_handle, min.data(), max.data()), vzStatusWrongMode);
    EXPECT_EQ(vzGetPartialSweep_32f(m_handle, min.data(), max.data(), &start, &stop), vzStatusNoError);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(min[0], -47.0f);
    EXPECT_EQ(max[511], -47.0f);
    int length = 0;
    double startFreq = 0.0, binSize = 0.0;
    EXPECT_EQ(vzQuerySweepInfo(m_handle, &length, &startFreq, &binSize), vzStatusNotConfigured);

    // An unknown mode stops the stream and leaves the device idle.
    EXPECT_EQ(vzInitiate(m_handle, 7), vzStatusInvalidParameter);
    EXPECT_EQ(vzGetIQ(m_handle, floats.data(), 16, 0), vzStatusNotConfigured);
    EXPECT_EQ(vzQueryStreamInfo(m_handle, &length, nullptr, nullptr), vzStatusNotConfigured);
}

}  // namespace
