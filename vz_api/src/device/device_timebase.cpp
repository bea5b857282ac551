// The frequency reference, the timebase correction factor and the larger model's IF output.
#include <cmath>

#include "base/little_endian.h"
#include "device/device.h"

namespace {

constexpr double kIfInputMinHz = 125e6;
constexpr double kIfInputMaxHz = 13e9;
// The inverted IF output exists only from this input frequency on.
constexpr double kIfInvertedMinHz = 201e6;
constexpr double kIfOutputMinHzType3 = 34e6;
constexpr double kIfOutputMaxHzType3 = 38e6;
constexpr double kIfOutputMinHzType4 = 61e6;
constexpr double kIfOutputMaxHzType4 = 65e6;
constexpr int kIfInputAttenMaxDb = 30;
constexpr int kIfOutputGainMaxDb = 60;

bool IsLargeModelType(int deviceType)
{
    return deviceType == vzDeviceTypeK9Basic || deviceType == vzDeviceTypeK9Ocxo;
}

// Limits value to [low, high]; a change sets *clamped.
template <typename Value>
Value Clamp(Value value, Value low, Value high, bool* clamped)
{
    if (value < low) {
        *clamped = true;
        return low;
    }
    if (value > high) {
        *clamped = true;
        return high;
    }
    return value;
}

}  // namespace

int Device::SetTimebase(int timebase)
{
    if (m_usbLink.ReferenceSet()) {
        return vzStatusNoError;
    }
    switch (timebase) {
    case vzTimebaseExternal:
        if (m_deviceType == vzDeviceTypeK9Basic) {
            return vzStatusInvalidDevice;
        }
        switch (m_usbLink.SelectExternalReference()) {
        case ReferenceSelection::kNotWritten: return vzStatusUsbError;
        case ReferenceSelection::kAbsent: return vzStatusExternalRefNotFound;
        case ReferenceSelection::kSelected: break;
        }
        if (m_calibration.m_corrections) {
            m_calibration.m_corrections->m_timebaseCorrection = 1.0;
        }
        return vzStatusNoError;
    case vzTimebaseInternalAlt:
        if (!IsLargeModelType(m_deviceType)) {
            return vzStatusInvalidDevice;
        }
        return m_usbLink.SelectReferenceAlt() < 0 ? vzStatusUsbError : vzStatusNoError;
    default: return vzStatusInvalidParameter;
    }
}

int Device::SetTimebaseCorrection(double factor)
{
    // The engines divide by the factor and convert the results to synthesizer integers.
    if (!IsPlausibleTimebaseFactor(factor)) {
        return vzStatusInvalidParameter;
    }
    if (m_calibration.m_corrections) {
        m_calibration.m_corrections->m_timebaseCorrection = factor;
    }
    return vzStatusNoError;
}

double Device::TimebaseCorrection() const
{
    return m_calibration.m_corrections ? m_calibration.m_corrections->m_timebaseCorrection.load() : 1.0;
}

int Device::AdjustTimebase(double factor)
{
    // -0.0 clears as 0 does.
    const double stored = factor == 0.0 ? 0.0 : factor;
    // A factor the next open would ignore must not be stored as if it were kept.
    if (stored != 0.0 && !IsPlausibleTimebaseFactor(stored)) {
        return vzStatusInvalidParameter;
    }
    uint8_t userArea[kUserAreaSize] = {};
    bool written = true;
    // Bytes 0 to 7 are not ours to invent: without all 16 bytes from the chip nothing is written.
    if (m_usbLink.ReadUserArea(userArea, kUserAreaSize) == kUserAreaSize) {
        StoreF64Le(userArea + kUserAreaFactorOffset, stored);
        written = m_usbLink.WriteUserArea(userArea, kUserAreaSize);
    }
    if (stored != 0.0 && m_calibration.m_corrections) {
        m_calibration.m_corrections->m_timebaseCorrection = stored;
    }
    // Applied all the same; but the next open will not find it.
    return written ? vzStatusNoError : vzStatusUsbError;
}

int Device::ConfigIFOutput(double inputFreq, double outputFreq, int inputAtten, int outputGain)
{
    if (!IsLargeModelType(m_deviceType)) {
        return vzStatusInvalidDevice;
    }
    // NaN passes every comparison below and would reach the band and synthesizer arithmetic.
    if (!std::isfinite(inputFreq) || !std::isfinite(outputFreq) || !m_calibration.m_corrections) {
        return vzStatusInvalidParameter;
    }
    Abort();
    bool clamped = false;
    double sign = outputFreq < 0.0 ? -1.0 : 1.0;
    inputFreq = Clamp(inputFreq, kIfInputMinHz, kIfInputMaxHz, &clamped);
    if (inputFreq < kIfInvertedMinHz && sign < 0.0) {
        sign = 1.0;
        clamped = true;
    }
    const bool type3 = m_deviceType == vzDeviceTypeK9Basic;
    const double outputHz = Clamp(std::fabs(outputFreq), type3 ? kIfOutputMinHzType3 : kIfOutputMinHzType4,
                                  type3 ? kIfOutputMaxHzType3 : kIfOutputMaxHzType4, &clamped);
    inputAtten = Clamp(inputAtten, 0, kIfInputAttenMaxDb, &clamped);
    outputGain = Clamp(outputGain, 0, kIfOutputGainMaxDb, &clamped);
    const int band = m_calibration.m_corrections->BandIndex(inputFreq);
    const int configured = m_usbLink.ConfigureIFOutput(inputFreq, sign * outputHz, inputAtten, outputGain, band);
    if (configured == UsbLink::kIfOutputNotWritten) {
        return vzStatusUsbError;
    }
    if (configured != 0) {
        return vzStatusInvalidParameter;
    }
    return clamped ? vzStatusParameterClamped : vzStatusNoError;
}
