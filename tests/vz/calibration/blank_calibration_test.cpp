// Calibration memory that was never written (all 0x00) or is erased (all 0xFF) must still give
// finite corrections on every device type: a trace of -inf or NaN helps nobody.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "correction_models.h"

namespace {

// One case: a device type from 1 to 4 and the byte that fills both images.
struct BlankCase {
    int deviceType;
    uint8_t fill;
};

class BlankCalibration : public ::testing::TestWithParam<BlankCase> {};

template <class Model>
void ExpectFiniteCorrections(Model& model)
{
    // The temperature is fixed at 25. The loops cover both preamp states, nine frequencies from
    // 100 kHz to 12.9 GHz (including either side of 150 MHz), both IF paths and four offsets up to
    // ±120 kHz: 2 × 9 × 2 × 4 = 144 checks per model.
    model.m_temperature = 25.0;
    for (bool preamp : {false, true}) {
        model.m_preamp = preamp;
        for (double f : {100e3, 5e6, 149e6, 151e6, 1e9, 4.3e9, 6e9, 9e9, 12.9e9}) {
            for (int ifPath : {0, 1}) {
                for (double offset : {-120e3, 0.0, 5555.56, 120e3}) {
                    const double c = model.AmplitudeCorrection(f, 1, 1, ifPath, offset, model.BandIndex(f));
                    EXPECT_TRUE(std::isfinite(c)) << f << " Hz, path " << ifPath << ", offset " << offset;
                }
            }
        }
    }
}

TEST_P(BlankCalibration, CorrectionsStayFinite)
{
    const BlankCase blank = GetParam();
    // The table image is 768000 bytes, the same size as the table image the loader tests read from
    // a device slot.
    const std::vector<uint8_t> table(768000, blank.fill);
    const std::vector<uint8_t> small(4096, blank.fill);
    // Types 1 and 2 build the K7 model; types 3 and 4 build the K9 model.
    if (blank.deviceType <= 2) {
        ModelFromImages<CorrectionsK7> built(blank.deviceType, table, small);
        ExpectFiniteCorrections(built.model);
    } else {
        ModelFromImages<CorrectionsK9> built(blank.deviceType, table, small);
        ExpectFiniteCorrections(built.model);
    }
}

INSTANTIATE_TEST_SUITE_P(TypesAndFills, BlankCalibration,
                         ::testing::Values(BlankCase{1, 0x00}, BlankCase{1, 0xFF}, BlankCase{2, 0x00},
                                           BlankCase{2, 0xFF}, BlankCase{3, 0x00}, BlankCase{3, 0xFF},
                                           BlankCase{4, 0x00}, BlankCase{4, 0xFF}),
                         [](const ::testing::TestParamInfo<BlankCase>& info) {
                             // Gives names such as Type3Erased; any fill other than zero is named
                             // Erased.
                             return "Type" + std::to_string(info.param.deviceType) +
                                    (info.param.fill == 0 ? "Zeros" : "Erased");
                         });

}  // namespace
