/*
 * Keeps one or two delay lines with a shared write position. Each stretch of input is written in
 * first, then the samples `delay` older are read out times their gains.
 */
#include "GainedDelay.h"

#include <algorithm>

void GainedDelay::prepare (int delaySamples, int newMaximumStretch)
{
    delay = std::max (delaySamples, 0);
    maximumStretch = std::max (newMaximumStretch, 1);
    for (auto& line : lines)
        line.assign ((size_t) (delay + maximumStretch), 0.0f);
    reset();
}

void GainedDelay::reset()
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    writePos = 0;
}

void GainedDelay::process (float* const (&channels)[2], int numChannels, const float* gains, int count)
{
    const int size = static_cast<int> (lines[0].size());
    // Longer stretches are cut to the maximum, because the line has room for only one whole
    // stretch beyond the delay.
    count = std::min (count, maximumStretch);
    if (count < 1 || size == 0)
        return;

    // Both the stretch written in and the one read out may run past the end of the line and on from its start.
    const int firstIn = std::min (count, size - writePos);
    // Reads start `delay` behind the write position, wrapping: with size 10, delay 4 and writePos
    // 2, readPos is 8. Since the write comes first, a delay of 0 returns the input times its
    // gains.
    const int readPos = writePos - delay + (writePos < delay ? size : 0);
    const int firstOut = std::min (count, size - readPos);
    for (int c = 0; c < std::min (numChannels, 2); ++c)
    {
        float* const line = lines[c].data();
        float* const samples = channels[c];
        std::copy (samples, samples + firstIn, line + writePos);
        std::copy (samples + firstIn, samples + count, line);
        for (int i = 0; i < firstOut; ++i)
            samples[i] = line[readPos + i] * gains[i];
        for (int i = firstOut; i < count; ++i)
            samples[i] = line[i - firstOut] * gains[i];
    }
    writePos = (writePos + count) % size;
}
