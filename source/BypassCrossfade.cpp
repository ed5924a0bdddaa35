/*
 * Keeps each block's input in two ring buffers of latency plus maximum block size samples, and mix
 * reads every sample back `latency` positions earlier to blend with the processed output. capture
 * must run on a block before mix runs on it, since mix reads where and how long capture stored it.
 * dryAmount steps by fadeStep per sample and persists across blocks, so a fade spans blocks.
 */
#include "BypassCrossfade.h"

#include "DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kFadeSeconds = 0.01;
}

void BypassCrossfade::prepare (double sampleRate, int maximumBlockSize, int latencySamples)
{
    latency = std::max (latencySamples, 0);
    size = latency + std::max (maximumBlockSize, 1);
    for (auto& line : delayLines)
        line.assign ((size_t) size, 0.0f);
    // At 48 kHz this is 1 / 480, a 480-sample fade; at least one sample, so the step is never
    // infinite.
    fadeStep = 1.0f / static_cast<float> (std::max (1.0, std::round (sampleRate * kFadeSeconds)));
    reset();
}

void BypassCrossfade::reset()
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
    writePosition = blockStart = blockLength = 0;
    dryAmount = 0.0f;
}

void BypassCrossfade::capture (const juce::AudioBuffer<float>& input)
{
    // Only size - latency samples fit without overwriting those the current block still reads; mix
    // touches only blockLength samples.
    const int numSamples = std::min (input.getNumSamples(), size - latency);
    blockStart = writePosition;
    blockLength = numSamples;
    writePosition = (writePosition + numSamples) % size;
    for (int c = 0; c < std::min (input.getNumChannels(), 2); ++c)
    {
        const float* samples = input.getReadPointer (c);
        // The block is copied in up to two parts when it runs past the end of the ring.
        const int beforeWrap = std::min (numSamples, size - blockStart);
        std::copy (samples, samples + beforeWrap, delayLines[c].data() + blockStart);
        std::copy (samples + beforeWrap, samples + numSamples, delayLines[c].data());
    }
}

float BypassCrossfade::drySample (int c, int i) const
{
    // One wrap each way is enough: with latency 100, blockStart 20 and i 5, position is -75, which
    // becomes 949 in a ring of 1024.
    int position = blockStart + i - latency;
    position += position < 0 ? size : 0;
    position -= position >= size ? size : 0;
    const float sample = delayLines[c][(size_t) position];
    return isFaultySample (sample) ? 0.0f : sample;
}

void BypassCrossfade::mix (juce::AudioBuffer<float>& output, bool bypassed)
{
    const int channels = std::min (output.getNumChannels(), 2);
    const int numSamples = std::min (output.getNumSamples(), blockLength);
    // Fully wet and staying so: the output is left as is.
    if (! bypassed && dryAmount == 0.0f)
        return;

    if (bypassed && dryAmount == 1.0f)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; ++i)
                output.setSample (c, i, drySample (c, i));
        return;
    }

    // A linear crossfade: the two signals are aligned in time, so it neither dips nor swells.
    for (int i = 0; i < numSamples; ++i)
    {
        // The fade advances once per sample, before the channels, so both channels share the same
        // dry amount.
        dryAmount = bypassed ? std::min (1.0f, dryAmount + fadeStep) : std::max (0.0f, dryAmount - fadeStep);
        for (int c = 0; c < channels; ++c)
        {
            const float wet = output.getSample (c, i);
            const float dry = drySample (c, i);
            // At 1 the dry sample is taken as is rather than through the blend, so fully dry is
            // exact.
            output.setSample (c, i, dryAmount == 1.0f ? dry : wet + dryAmount * (dry - wet));
        }
    }
}
