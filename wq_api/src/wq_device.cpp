/*
 * Opens a generator by reading its calibration pages into a cache, and turns the caller's carrier
 * and level, CW, RF off, IQ trims and calibration erase into link commands. Tune sends level 0,
 * trims and carrier in one sequence, and records what it sent so that RestoreRequestedTuning can
 * skip a tuning that is unchanged and was acknowledged. RfOff, or any refused tuning command,
 * clears that acknowledgement. m_setupIntact, reset by SetupRun, makes Tune and Send go quiet
 * after a setup's first refused command.
 */
#include "wq_device.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "wq_api.h"
#include "wq_assert.h"
#include "wq_planning.h"

namespace {

// Trims go out x16 as 16-bit words; larger values saturate rather than wrap.
int16_t TrimWord(int trim) { return static_cast<int16_t>(std::clamp<int64_t>(int64_t{trim} * 16, -32768, 32767)); }

}  // namespace

GeneratorDevice::GeneratorDevice(std::shared_ptr<UsbInterface> link)
    : m_link(std::move(link)), m_calibration(std::make_unique<CalibrationTable>())
{
    for (size_t page = 0; page < kCalPageCount; ++page) {
        bool arrived = false;
        // The read stands left of ||, so the second read still goes out after a first success;
        // arrived ends true if either read was taken.
        for (int read = 0; read < 2; ++read)
            arrived = m_link->ReadCalPage(static_cast<uint32_t>(page), m_calibration->Page(page)) || arrived;
        if (!arrived) m_calibration->MarkIncomplete();
    }
}

void GeneratorDevice::Close()
{
    (void)m_link->RfOff();
    m_link.reset();
    m_calibration.reset();
}

int GeneratorDevice::SetFrequencyAmplitude(double frequency, double amplitude)
{
    WQ_ASSERT(std::isfinite(frequency) && std::isfinite(amplitude));
    const double f = std::clamp(frequency, kMinCarrierHz, kMaxCarrierHz);
    const double dBm = std::clamp(amplitude, kMinLevelDbm, kMaxLevelDbm);
    if (!Tune(f, dBm, TuneReport::CarrierOnly)) return wqStatusNoDeviceFound;
    m_frequency = f;
    m_amplitude = dBm;
    // Clamped and given values are compared exactly: 3e9 Hz is tuned at kMaxCarrierHz and reported
    // as wqStatusSettingClamped.
    return f != frequency || dBm != amplitude ? wqStatusSettingClamped : wqStatusNoError;
}

bool GeneratorDevice::Tune(double frequency, double amplitude, TuneReport report)
{
    const double f = std::clamp(frequency, kMinCarrierHz, kMaxCarrierHz);
    LoSettings settings = ComputeLoSettings(f);
    const LevelSetting level = ComputeLevel(*m_calibration, amplitude, f);
    settings.attenuator = level.attenuator;
    m_iqScale = level.iqScale;
    // m_iqScale is set before this check, so a setup that already lost a command still builds its
    // tables at the requested level.
    if (!m_setupIntact) return false;

    int trimA = 0;
    int trimB = 0;
    if (m_calibration->Calibrated()) {
        const int band = TrimBand(f);
        trimA = m_calibration->TrimA(band);
        trimB = m_calibration->TrimB(band);
    }
    // The trims are taken at level 0, which the setup or CW then raises again.
    const bool stopAtFirstMiss = report == TuneReport::EveryCommand;
    bool allTaken = m_link->SetLevel(0.0);
    if (allTaken || !stopAtFirstMiss) allTaken = m_link->SetIQTrims(TrimWord(trimA), TrimWord(trimB)) && allTaken;
    bool carrierTaken = false;
    if (allTaken || !stopAtFirstMiss) carrierTaken = m_link->SetCarrier(settings);
    allTaken = allTaken && carrierTaken;

    // Recorded even after a refused command; m_tuneAcknowledged false then makes the next
    // RestoreRequestedTuning send the whole tuning again.
    m_tunedFrequency = f;
    m_tunedAmplitude = amplitude;
    m_tuneAcknowledged = allTaken;
    return stopAtFirstMiss ? allTaken : carrierTaken;
}

bool GeneratorDevice::RestoreRequestedTuning()
{
    // Exact comparison: any change to the caller's settings, or a tuning or RF off that cleared
    // the acknowledgement, resends everything.
    if (m_tuneAcknowledged && m_tunedFrequency == m_frequency && m_tunedAmplitude == m_amplitude) return true;
    return Tune(m_frequency, m_amplitude, TuneReport::EveryCommand);
}

void GeneratorDevice::AbandonSetup()
{
    RfOff();
    m_sampleClock = 0.0;
    m_clockError = 0.0;
    m_symbolRate = 0.0;
    m_pulsePeriod = 0.0;
    m_pulseWidth = 0.0;
}

int GeneratorDevice::SetCW()
{
    SetupRun run(*this);
    // Without the carrier the level would play CW wherever the last setup left the generator.
    Require(RestoreRequestedTuning());
    // Sent even when no retuning was needed, since an earlier setup's level or Tune's level 0 may
    // still be in place.
    Send([&] { return m_link->SetLevel(m_iqScale); });
    return run.Finish(m_setupIntact ? wqStatusNoError : wqStatusNoDeviceFound);
}

void GeneratorDevice::RfOff()
{
    (void)m_link->RfOff();
    m_tuneAcknowledged = false;
}

void GeneratorDevice::TrimIQ(int trimA, int trimB) { (void)m_link->TrimIQ(TrimWord(trimA), TrimWord(trimB)); }

int GeneratorDevice::EraseCalFlash()
{
    RequestPacket request(CmdEraseCalFlash);
    request.Add32(kCalFlashEraseGuard);
    if (!m_link->Command(request)) return wqStatusNullPointer;
    m_calibration->Erase();
    return wqStatusNoError;
}
