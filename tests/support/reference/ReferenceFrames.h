#pragma once

#include <algorithm>

namespace korvi::reference
{
// Runs a stage's one-sample step over numSamples frames of channel 0 and, with two channels, channel 1, in place:
// step (x, channels) takes a frame's samples in x and leaves the output frame there.
template <typename Step>
void processFrames (float* const* samples, int numChannels, int numSamples, Step&& step)
{
    const int channels = std::clamp (numChannels, 1, 2);
    for (int i = 0; i < numSamples; ++i)
    {
        float x[2] = { samples[0][i], channels > 1 ? samples[1][i] : 0.0f };
        step (x, channels);
        samples[0][i] = x[0];
        if (channels > 1)
            samples[1][i] = x[1];
    }
}
} // namespace korvi::reference
