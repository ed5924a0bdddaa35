#pragma once

#include <functional>

struct GainChoice
{
    float gainDb = 0.0f;
    double loudnessLufs = 0.0;
    bool reached = false; // false when even 0 dB is too loud or 24 dB too quiet
    int renders = 0;      // how many gains the search measured
    float lastMeasuredDb = 0.0f;
};

// Finds the gain on the parameter's 0.1 dB grid from 0 to 24 dB whose output loudness comes nearest to the
// target: of the two neighbouring steps whose loudness lies on either side of it, the nearer.
//
// The output grows louder with the gain almost everywhere, but gating can make it dip a little and near
// saturation it barely moves. So the search keeps a bracket of steps known to lie below and above the target,
// and measures only inside it, which cannot diverge: the first guess comes from the input's loudness, later ones
// from secant steps through the last two measurements. Of the two steps either side of a guess, the one
// expected nearer the target is measured last, so that the chosen gain is usually the last one rendered.
GainChoice findGainForLoudness (double targetLufs, double inputLufs, const std::function<double (float gainDb)>& loudnessAt);
