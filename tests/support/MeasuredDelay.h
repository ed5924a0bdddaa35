#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace korvi::test
{
// A short Hann-windowed 2 kHz burst at 0.3: far above the low cut and far below the limiter's knee.
inline juce::AudioBuffer<float> toneBurst (double rate, int samples, int start)
{
    juce::AudioBuffer<float> buffer (2, samples);
    const int length = (int) (rate * 0.004);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const bool inside = i >= start && i < start + length;
            const double window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (i - start) / length);
            buffer.setSample (
                c, i,
                inside ? (float) (0.3 * window * std::sin (2.0 * juce::MathConstants<double>::pi * 2000.0 * i / rate))
                       : 0.0f);
        }
    return buffer;
}

// The lag at which the output best matches the input, by cross-correlation of channel 0.
inline int measuredDelay (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int maxLag)
{
    int bestLag = 0;
    double best = 0.0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i + lag < output.getNumSamples(); ++i)
            sum += (double) input.getSample (0, i) * output.getSample (0, i + lag);
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}
} // namespace korvi::test
