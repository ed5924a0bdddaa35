#pragma once

#include <functional>

struct GainChoice
{
    float gainDb = 0.0f;
    double loudnessLufs = 0.0; // -infinity when no gain gives any: the input is silent
    bool reached = false; // false when even 0 dB is too loud or 24 dB too quiet
    int renders = 0; // how many gains the search measured
};

// What the search knows of the input before it renders anything.
struct InputLevels
{
    double loudnessLufs = 0.0;
    double peakDbfs = 0.0; // the sample peak
};

// Finds the gain on the parameter's 0.1 dB grid from 0 to 24 dB whose output loudness comes nearest to the
// target: of the two neighbouring steps whose loudness lies on either side of it, the nearer.
//
// The output grows louder with the gain almost everywhere, but gating can make it dip a little and near
// saturation it barely moves. So the search keeps a bracket of steps known to lie below and above the target and
// measures only inside it, which cannot diverge. Its guesses: up to the gain that brings the input's peak to the
// ceiling the loudness follows the gain, and beyond it rises at about 0.7 LU per dB. Real music bends further, so
// the second guess takes the slope at the first as a little over half the mean slope up to it, and later guesses
// take secant steps through the two measurements nearest the target, leaning a little toward the nearer end of the
// bracket, since a step next to it closes the bracket. A silent input (no sample above zero) is not rendered at
// all; one too quiet to measure is tried at 24 dB first.
GainChoice findGainForLoudness (double targetLufs, InputLevels input,
                                const std::function<double (float gainDb)>& loudnessAt);
