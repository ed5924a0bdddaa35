/*
 * Passes another source's blocks through, zeroing and counting faulty samples; rewind restarts the
 * count along with the source.
 */
#include "SilencedFaultsSource.h"

#include "DspHelpers.h"

std::string SilencedFaultsSource::rewind()
{
    faulty = 0;
    return source.rewind();
}

int SilencedFaultsSource::read (juce::AudioBuffer<float>& block)
{
    const int n = source.read (block);
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        float* samples = block.getWritePointer (c);
        // Only the n frames just read are checked; a negative n from a failed read skips the loop.
        for (int i = 0; i < n; ++i)
            if (isFaultySample (samples[i]))
            {
                samples[i] = 0.0f;
                ++faulty;
            }
    }
    return n;
}
