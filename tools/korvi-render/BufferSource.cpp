/*
 * Plays an in-memory buffer block by block from a position that rewind() resets to 0.
 */
#include "BufferSource.h"

BufferSource::BufferSource (juce::AudioBuffer<float> audioToPlay, double sampleRateOfAudio)
    : audio (std::move (audioToPlay)), rate (sampleRateOfAudio)
{
}

std::string BufferSource::rewind()
{
    position = 0;
    return {};
}

int BufferSource::read (juce::AudioBuffer<float>& block)
{
    // Past the end n is 0, so read returns 0 there and never -1.
    const int n = std::min (block.getNumSamples(), audio.getNumSamples() - position);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        block.copyFrom (c, 0, audio, c, position, n);
    position += n;
    return n;
}
