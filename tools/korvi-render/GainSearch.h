#pragma once

#include <functional>

struct GainChoice
{
    float gainDb = 0.0f;
    double loudnessLufs = 0.0;
    bool reached = false; // false when even 0 dB is too loud or 24 dB too quiet
};

// Finds the gain on the parameter's 0.1 dB grid from 0 to 24 dB whose output loudness comes nearest to the
// target. The output grows louder with the gain, so a bisection needs only a handful of renders.
GainChoice findGainForLoudness (double targetLufs, const std::function<double (float gainDb)>& loudnessAt);
