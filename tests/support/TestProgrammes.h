#pragma once

#include "TestSignals.h"

#include <cmath>

namespace korvi::test
{
// Stereo test material of the kinds a maximiser meets, at a level around full scale before any gain.
inline juce::AudioBuffer<float> whiteNoise (double, int samples) { return makeNoise (2, samples, 0.9f, 101); }

inline juce::AudioBuffer<float> logSweep (double rate, int samples)
{
    const double f0 = 20.0, f1 = 20000.0, seconds = samples / rate;
    const double k = std::log (f1 / f0);
    return makeBuffer (2, samples, [=] (int c, int i) {
        const double t = i / rate;
        const double phase = 2.0 * juce::MathConstants<double>::pi * f0 * seconds / k
            * (std::exp (t / seconds * k) - 1.0);
        return 0.8f * (float) std::sin (phase + c * 0.3);
    });
}

// Kick, snare-like noise bursts and a bass line: sharp transients over a strong low end.
inline juce::AudioBuffer<float> drumsAndBass (double rate, int samples)
{
    auto noise = makeNoise (2, samples, 1.0f, 202);
    const int beat = (int) (rate * 0.25);
    return makeBuffer (2, samples, [&] (int c, int i) {
        const int sinceBeat = i % beat;
        const double t = sinceBeat / rate;
        const double kick = std::exp (-t * 25.0)
            * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 100.0 * std::exp (-t * 40.0)) * t);
        const double snare = (i / beat) % 2 ? std::exp (-t * 40.0) * noise.getSample (c, i) : 0.0;
        const double bass = 0.35 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / rate);
        return (float) (0.9 * kick + 0.6 * snare + bass);
    });
}
} // namespace korvi::test
