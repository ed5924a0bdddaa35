#pragma once

#include <functional>
#include <vector>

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
    double peakDbfs = 0.0; // the sample peak; -infinity when the input is nothing but zeros
    std::vector<double> forecastLufs; // the output's loudness at each of the 241 steps, roughly (LoudnessModel)
};

// Finds the gain on the parameter's 0.1 dB grid from 0 to 24 dB whose output loudness comes nearest to the
// target: of the two neighbouring steps whose loudness lies on either side of it, the nearer.
//
// The output grows louder with the gain almost everywhere, but gating can make it dip a little and near
// saturation it barely moves. So the search keeps a bracket of steps known to lie below and above the target and
// measures only inside it, which cannot diverge. It aims with the forecast, corrected by what it has measured:
// the forecast's error, interpolated between the measured steps, changes far more slowly with the gain than the
// loudness does. It leans a little toward the nearer end of the bracket, or past the target while one end is
// still open. A silent input (no sample above zero) is not rendered at all.
GainChoice findGainForLoudness (double targetLufs, const InputLevels& input,
                                const std::function<double (float gainDb)>& loudnessAt);
