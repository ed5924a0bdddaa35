#pragma once

#include <functional>

struct GainChoice
{
    float gainDb = 0.0f;
    double loudnessLufs = 0.0;
    bool reached = false; // false when even 0 dB is too loud or 24 dB too quiet
    int renders = 0; // how many gains the search measured
    float lastMeasuredDb = 0.0f;
};

// What the search knows of the input before it renders anything.
struct InputLevels
{
    double loudnessLufs = 0.0;
    double truePeakDbtp = 0.0;
};

// Finds the gain on the parameter's 0.1 dB grid from 0 to 24 dB whose output loudness comes nearest to the
// target: of the two neighbouring steps whose loudness lies on either side of it, the nearer.
//
// The output grows louder with the gain almost everywhere, but gating can make it dip a little and near
// saturation it barely moves. So the search keeps a bracket of steps known to lie below and above the target and
// measures only inside it, which cannot diverge. Its guesses: up to the gain that brings the input's true peak to
// the ceiling, the loudness follows the gain; beyond, it starts out rising at about 0.7 LU per dB and bends
// further, so later guesses take secant steps through the last two points known, that knee included.
GainChoice findGainForLoudness (double targetLufs, InputLevels input,
                                const std::function<double (float gainDb)>& loudnessAt);
