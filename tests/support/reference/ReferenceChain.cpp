/*
 * Runs the reference chain one sample at a time: each channel's sample is scaled by the gain and
 * zeroed if faulty, then that one frame goes through the low cut and then the limiter as a
 * one-sample block, so both stages see single frames whatever block size the caller passes.
 */
#include "ReferenceChain.h"

#include "DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace korvi::reference
{
Chain::Chain (double sampleRate, int channels) : numChannels (std::clamp (channels, 1, 2))
{
    lowCut.prepare (sampleRate);
    limiter.prepare (sampleRate);
}

void Chain::process (juce::AudioBuffer<float>& audio, float gainDb)
{
    // As in the processor's block: tiny numbers flushed to zero.
    juce::ScopedNoDenormals noDenormals;
    const float gain = juce::Decibels::decibelsToGain (gainDb);
    const bool applyGain = std::abs (gain - 1.0f) > 1.0e-6f;
    const int channels = std::min (numChannels, audio.getNumChannels());
    // With one channel the second pointer aliases channel 0; it is never read or written because
    // channels stays 1, but the stages still get a valid pointer.
    float* const samples[2] = { audio.getWritePointer (0), audio.getWritePointer (channels > 1 ? 1 : 0) };
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            float& x = samples[c][i];
            if (applyGain)
                x *= gain;
            if (isFaultySample (x))
                x = 0.0f;
        }
        lowCut.process (samples[0] + i, samples[1] + i, 1, channels);
        float* const frame[2] = { samples[0] + i, samples[1] + i };
        limiter.process (frame, channels, 1);
    }
}
} // namespace korvi::reference
