// Corrections of the smaller analyzer model (device types 1 and 2): reference levels, front-end
// response and preamplifier curves and the IF response from the small image; on type 2 also a
// temperature table of sixteen rows relative to row 6.
#pragma once

#include <cstdint>
#include <memory>

#include "calibration/device_corr.h"

class CorrectionsK7 final : public DeviceCorr {
public:
    CorrectionsK7(int deviceType, const uint8_t* tableImage, const uint8_t* eepromImage);
    ~CorrectionsK7() override;

    // Views the small image, parses the table (type 2 only), sets the timebase factor from the
    // small image. Sends nothing.
    [[nodiscard]] int Init(UsbLink& link) override;
    double AmplitudeCorrection(double freqHz, int attenIndex, int gainIndex, int ifPath, double ifOffsetHz,
                               int band) override;
    void ChooseAttenGain(double minCorrectionDb, double refLevelDbm, int* attenIndex, int* gainIndex) const override;
    int BandIndex(double freqHz) const override;
    // The smaller model has no broadband detector: 0.0.
    double DetectorPower(double freqHz, int attenIndex, int detectorGain, int code) const override;

    void ParseTable();
    struct TemperatureRow {
        int row;        // lower row, 0 to 12
        double weight;  // of row + 1, 0 to 1
    };
    [[nodiscard]] TemperatureRow FindTemperatureRow() const;
    [[nodiscard]] double TableCorrection(double freqHz, int attenIndex, int ifPath, int band) const;
    [[nodiscard]] double ReferenceOffset(double freqHz, int gainIndex, int band) const;
    [[nodiscard]] double ResponseLow(double freqHz, int attenIndex) const;
    [[nodiscard]] double ResponseHigh(double freqHz, int attenIndex) const;
    [[nodiscard]] double FrontEndCorrection(double freqHz, int attenIndex, int gainIndex, int ifPath, int band) const;
    [[nodiscard]] double IfResponse(int ifPath, double ifOffsetHz) const;
    [[nodiscard]] double IfFilterShapeK7(double ifOffsetHz) const;

    struct Table;

private:
    std::unique_ptr<Table> m_table;
    const uint8_t* m_responseImage = nullptr;  // small image: reference, response, preamp, IF bytes
    const uint8_t* m_extraImage = nullptr;     // small image: the type-1 extra bytes
    // Words of the small image, decoded once by Init.
    double m_gain0Offset = 0.0;      // d0, dB
    double m_gain2Offset = 0.0;      // d2, dB
    double m_referenceHigh = -10.5;  // dB, from 150 MHz
    double m_referenceLow = -10.5;   // dB, below 150 MHz
};
