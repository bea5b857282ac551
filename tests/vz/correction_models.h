// Correction models built straight from fixture images, initialised over a link that is not
// open (nothing is sent, no reply comes).
#pragma once

#include <algorithm>
#include <vector>

#include "cal_fixture_writer.h"
#include "calibration/corrections_k7.h"
#include "calibration/corrections_k9.h"
#include "link/usb_link.h"

// Holds both byte images and a Model built over their buffers. The vectors are declared before
// model, so they exist when the initialiser hands model their data pointers.
template <class Model>
struct ModelFromImages {
    std::vector<uint8_t> table = std::vector<uint8_t>(768000, 0);
    std::vector<uint8_t> small = std::vector<uint8_t>(4096, 0);
    Model model;

    ModelFromImages(int deviceType, const std::vector<uint8_t>& tableBytes, const std::vector<uint8_t>& smallBytes)
        : model(deviceType, table.data(), small.data())
    {
        // The images are copied into those same buffers after model is built and before Init. A
        // shorter image leaves the rest of its buffer zero.
        std::copy(tableBytes.begin(), tableBytes.end(), table.begin());
        std::copy(smallBytes.begin(), smallBytes.end(), small.begin());
        UsbLink offline;
        (void)model.Init(offline);
    }
};

struct K9Model : ModelFromImages<CorrectionsK9> {
    // No second image for this model, so that buffer keeps its zero fill.
    explicit K9Model(const calfix::K9Table& fixture, int deviceType = 3)
        : ModelFromImages(deviceType, fixture.File(), {})
    {
    }
};

struct K7Model : ModelFromImages<CorrectionsK7> {
    K7Model(int deviceType, const calfix::SmallImage& image, const calfix::K7Table& fixture = calfix::K7Table())
        : ModelFromImages(deviceType, fixture.File(), image.Image())
    {
    }
};
