#pragma once

#include <cmath>

// Coefficient c of a one-pole smoother with a time constant of `milliseconds`, stepped as s = c * s + (1 - c) * v.
// The number of samples is formed in double precision, the rest in float, so every stage gets the same value.
inline float onePoleCoefficient (double sampleRate, double milliseconds)
{
    const auto samples = static_cast<float> (sampleRate * milliseconds / 1000.0);
    return std::exp (-1.0f / samples);
}
