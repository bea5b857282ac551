// The self test: the instrument's internal 140 MHz test signal measured through five settings,
// each level judged against a window.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <new>
#include <optional>

#include "base/clock.h"
#include "device/device.h"
#include "dsp/aligned_array.h"

// The host's record: five bools, three padding bytes, five doubles.
static_assert(sizeof(vzSelfTestResult) == 48 && offsetof(vzSelfTestResult, m_level) == 8);

namespace {

constexpr int kMeasurements = 5;
constexpr int kCaptureSamples = 4096;
constexpr int kSettlingSamples = 1024;
constexpr uint32_t kCaptureTimeoutMs = 350;
constexpr uint32_t kTestSignalSettleMs = 100;
constexpr double kTestSignalHz = 140e6;
constexpr double kFirstIfHz = 10694444.4;
constexpr double kSecondIfHz = 2916666.7;
// Front-end mode of the larger model's plans for the test signal.
constexpr int kTestSignalFrontEndMode = 3;
// Gain registers of gain index 0.
constexpr int kGainRegister6 = 128;
constexpr int kGainRegister12 = 0;
// Level of a failed measurement, and the lowest level a capture can read (its power floor), dB.
constexpr double kLevelFloorDb = -200.0;
constexpr double kPowerFloor = 1e-20;

struct LevelWindow {
    double lower;  // dB, exclusive
    double upper;  // dB, exclusive
};
// Windows of device type 2, then of device type 4, by measurement.
constexpr std::array<std::array<LevelWindow, kMeasurements>, 2> kWindows = {{
    {{{-40.7, -28.7}, {-39.6, -27.6}, {-7.0, -3.0}, {-33.2, -21.2}, {-30.5, -10.5}}},
    {{{-30.0, -18.0}, {-35.0, -23.0}, {-12.0, -8.0}, {-37.0, -23.0}, {-47.0, -33.0}}},
}};

// Plans 140 MHz onto both IFs with a high-side LO for `band`, the second plan with another
// modulus than the first.
void PlanTestSignal(FrequencyPlanner& planner, int band)
{
    if (planner.m_largeModel) {
        planner.m_plan.m_frontEndMode = kTestSignalFrontEndMode;
    }
    (void)planner.Plan(kTestSignalHz, kFirstIfHz, true, -1, planner.m_plan, band);
    if (planner.m_largeModel) {
        planner.m_plan2.m_frontEndMode = kTestSignalFrontEndMode;
    }
    (void)planner.Plan(kTestSignalHz, kSecondIfHz, true, planner.m_plan.m_modulus, planner.m_plan2, band);
}

// One measurement: path, front end, LO (the low-band dividers unless direct) and attenuation,
// then a capture into iq. The capture's level in dB, or nothing when the LO could not be set, a
// set-up frame was not written (*written then turns false) or the capture failed: then iq holds
// no data of this setting.
std::optional<double> Measure(UsbLink& link, int path, int band, const FrequencyPlan& plan, bool direct,
                              double attenDb, double* iq, bool* written)
{
    bool sent = link.SelectPath(path, band);
    if (link.Planner().m_largeModel) {
        sent = link.SetFrontEndMode(plan.m_frontEndMode) && sent;
    }
    const TuneResult tuning = link.TunePlan(plan, !direct);
    sent = tuning != TuneResult::kNotWritten && sent;
    sent = link.SetAttenuation(attenDb) && sent;
    *written = sent && *written;
    if (!sent || tuning != TuneResult::kTuned ||
        link.ReadIQ(iq, kCaptureSamples, kCaptureTimeoutMs) != UsbLink::kReadIqDone) {
        return std::nullopt;
    }
    return 10.0 * std::log10(std::max(SelfTestMeanPower(iq), kPowerFloor));
}

}  // namespace

double SelfTestMeanPower(const double* iq)
{
    double sum = 0.0;
    for (int i = kSettlingSamples; i < kCaptureSamples; ++i) {
        sum += iq[2 * i] * iq[2 * i] + iq[2 * i + 1] * iq[2 * i + 1];
    }
    return sum / (kCaptureSamples - kSettlingSamples);
}

void JudgeSelfTest(int deviceType, vzSelfTestResult& result)
{
    const auto& windows = kWindows[deviceType == vzDeviceTypeK7Preamp ? 0 : 1];
    for (int i = 0; i < kMeasurements; ++i) {
        const LevelWindow window = windows[static_cast<std::size_t>(i)];
        result.m_pass[i] = window.lower < result.m_level[i] && result.m_level[i] < window.upper;
    }
}

int Device::SelfTest(vzSelfTestResult* result)
{
    AlignedArray<double> iq;
    try {
        iq.Allocate(2 * kCaptureSamples);
    } catch (const std::bad_alloc&) {
        return vzStatusUnexpectedError;
    }
    UsbLink& link = m_usbLink;
    FrequencyPlanner& planner = link.Planner();
    const double step = link.AttenStep();

    // Every command is sent even after one failed; an instrument that did not take one reports
    // the USB error besides its (failing) levels.
    bool written = link.SetTestSignal(true);
    ClockSleepMs(kTestSignalSettleMs);
    written = link.SelectPath(0, 1) && written;
    written = link.SetPreamp(false) && written;
    written = link.SetGainRegisters(kGainRegister6, kGainRegister12) && written;

    PlanTestSignal(planner, 1);
    const std::optional<double> direct = Measure(link, 0, 1, planner.m_plan, true, 2 * step, iq.data(), &written);
    PlanTestSignal(planner, 0);
    const std::optional<double> lowBand = Measure(link, 0, 0, planner.m_plan, false, 2 * step, iq.data(), &written);
    const std::optional<double> oneStepMore =
        Measure(link, 0, 0, planner.m_plan, false, 3 * step, iq.data(), &written);
    const std::optional<double> secondIf = Measure(link, 1, 0, planner.m_plan2, false, 3 * step, iq.data(), &written);
    written = link.SetPreamp(true) && written;
    const std::optional<double> preamp = Measure(link, 0, 0, planner.m_plan, false, 3 * step, iq.data(), &written);
    written = link.SetPreamp(false) && written;
    written = link.SetTestSignal(false) && written;
    ClockSleepMs(kTestSignalSettleMs);

    result->m_level[0] = direct.value_or(kLevelFloorDb);
    result->m_level[1] = lowBand.value_or(kLevelFloorDb);
    // Relative to the second measurement, so it needs both captures.
    result->m_level[2] = lowBand && oneStepMore ? *oneStepMore - *lowBand : kLevelFloorDb;
    result->m_level[3] = secondIf.value_or(kLevelFloorDb);
    result->m_level[4] = preamp.value_or(kLevelFloorDb);
    JudgeSelfTest(m_deviceType, *result);
    return written ? vzStatusNoError : vzStatusUsbError;
}
