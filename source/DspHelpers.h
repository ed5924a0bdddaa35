#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// Small pieces of arithmetic that several stages share, so that they all compute them alike.

// Coefficient c of a one-pole smoother with a time constant of `milliseconds`, stepped as s = c * s + (1 - c) * v.
// The number of samples is formed in double precision, the rest in float.
inline float onePoleCoefficient (double sampleRate, double milliseconds)
{
    const auto samples = static_cast<float> (sampleRate * milliseconds / 1000.0);
    return std::exp (-1.0f / samples);
}

// A raised-cosine ramp of length + 1 values, from exactly 0 to exactly 1, in float.
inline void fillRaisedCosineRamp (std::vector<float>& ramp, int length)
{
    constexpr float pi = 3.1415927f;
    ramp.resize (static_cast<size_t> (length + 1));
    for (int k = 0; k <= length; ++k)
        ramp[(size_t) k] = 0.5f - 0.5f * std::cos (pi * static_cast<float> (k) / static_cast<float> (length));
}

// A gain as a meter reading: 20 log10 of it, floored at -48 dB (and -48 for no gain at all).
inline float gainToMeterDb (float gain)
{
    constexpr float floorDb = -48.0f;
    return gain > 0.0f ? std::max (20.0f * std::log10 (gain), floorDb) : floorDb;
}
