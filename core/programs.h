// A program: the normalised values of the stored parameters and a name.
#pragma once

#include <array>

#include "engine/relaxed.h"

constexpr int kProgramSlotCount = 21;
constexpr int kProgramNameLength = 24;

struct ProgramRecord {
    // Written by whichever thread sets a parameter, read by the defaults writer
    // on the audio thread.
    std::array<engine::Relaxed<float>, kProgramSlotCount> slots{};
    char name[kProgramNameLength + 1] = "Init";
};
