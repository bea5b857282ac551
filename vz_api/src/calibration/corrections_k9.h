// Corrections of the larger analyzer model (device types 3 and 4): twelve temperature rows of
// band tables, IF responses and broadband detector curves, of which rows 4 to 10 are blended by
// the instrument temperature.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/correction_files.h"
#include "calibration/device_corr.h"

class CorrectionsK9 final : public DeviceCorr {
public:
    // Crossover code while no Init found one: band 3 ends at 8.4992 GHz.
    static constexpr int kNoCrossoverCode = 42496;

    CorrectionsK9(int deviceType, const uint8_t* tableImage, const uint8_t* eepromImage);
    ~CorrectionsK9() override;

    [[nodiscard]] int Init(UsbLink& link) override;
    double AmplitudeCorrection(double freqHz, int attenIndex, int gainIndex, int ifPath, double ifOffsetHz,
                               int band) override;
    void ChooseAttenGain(double minCorrectionDb, double refLevelDbm, int* attenIndex, int* gainIndex) const override;
    int BandIndex(double freqHz) const override;
    double DetectorPower(double freqHz, int attenIndex, int detectorGain, int code) const override;

    // Copies the table image into the parsed table, sets the timebase factor from the trailer and
    // patches the low band. Part of Init; exposed for the tests of the parsed values.
    void ParseTable();
    // dB of one temperature row (before the IF response).
    [[nodiscard]] double RowLookup(double freqHz, int gainIndex, int attenIndex, int band, int ifPath, int row) const;
    [[nodiscard]] double TemperatureBlend(double freqHz, int attenIndex, int gainIndex, int ifPath, int band) const;
    [[nodiscard]] double IfResponse(int ifPath, double ifOffsetHz) const;
    [[nodiscard]] float DetectorCurve21(int code, int row) const;
    [[nodiscard]] float DetectorCurve16(int code, int row) const;
    [[nodiscard]] float DetectorResponse(float freqHz, int row) const;

    [[nodiscard]] double CrossoverFreq() const { return m_crossoverFreq; }
    [[nodiscard]] int CrossoverCode() const { return m_crossoverCode; }
    [[nodiscard]] int ReferenceTrim() const;

    struct Table;

private:
    // Lower point (global index over a column's band tables) and fraction of a frequency in the
    // band table that the band and the frequency choose.
    struct BandPosition {
        int point;
        double fraction;
    };
    [[nodiscard]] static BandPosition LocateInBand(double freqHz, int band);
    [[nodiscard]] double RowValue(const BandPosition& at, int gainIndex, int attenIndex, int ifPath, int row) const;
    void PatchLowBand();
    void SubtractDetectorResiduals();
    void FindCrossover();
    // Upper row i of the temperature pair (i - 1, i) that m_temperature selects: 5 to 10.
    [[nodiscard]] int UpperTemperatureRow() const;

    double m_crossoverFreq = 0.0;            // Hz, where band 3 hands over to band 4
    int m_crossoverCode = kNoCrossoverCode;  // units of 200 kHz, a multiple of 64
    std::unique_ptr<Table> m_table;
};
