// Attenuator and gain choice by threshold table, shared by both correction models.
#pragma once

#include <span>

struct AttenGainChoice {
    double below;  // the line applies when v < below
    int attenIndex;
    int gainIndex;
};

// The first line whose threshold lies above v, else (fallbackAtten, fallbackGain).
inline void ChooseByThreshold(std::span<const AttenGainChoice> lines, double v, int fallbackAtten, int fallbackGain,
                              int* attenIndex, int* gainIndex)
{
    for (const AttenGainChoice& line : lines) {
        if (v < line.below) {
            *attenIndex = line.attenIndex;
            *gainIndex = line.gainIndex;
            return;
        }
    }
    *attenIndex = fallbackAtten;
    *gainIndex = fallbackGain;
}
