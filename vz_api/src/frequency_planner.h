// Synthesizer planning: integer, fraction, modulus and doublings for a target frequency.
#pragma once

class FrequencyPlanner {
public:
    bool m_largeModel = false;  // K9 (device types 3 and 4)
};
