// What a simulated tracking generator puts on the analyzer's input, as the analyzer's sample
// streams ask for it. Implemented by SimTrackingGenerator; called under the bus mutex.
#pragma once

#include <optional>

#include "sim_scene.h"

class SimTgOutput {
public:
    virtual ~SimTgOutput() = default;
    // The continuous output ('F', 'A') after the device under test; none while unplugged.
    [[nodiscard]] virtual std::optional<SimTone> CwAtInput() const = 0;
    // Point j of the programmed sweep ('S' + j x 'T', the list's code for j) after the device under
    // test; none while unplugged or beyond the sweep.
    [[nodiscard]] virtual std::optional<SimTone> SweepPointAtInput(int point) const = 0;
    // Points of the programmed sweep ('G').
    [[nodiscard]] virtual int SweepPoints() const = 0;
};
