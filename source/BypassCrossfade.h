#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// What the host's bypass plays: the input, delayed by exactly the latency the plug-in reports, so that a bypassed
// track stays in time with the others, and a crossfade of about 10 ms between the chain's output and it whenever
// the bypass is switched, so that switching never clicks. The input goes into the delay on every block, bypassed
// or not, so the dry signal is ready the moment the bypass is switched on.
class BypassCrossfade
{
public:
    void prepare (double sampleRate, int maximumBlockSize, int latencySamples);
    void reset();

    // Keeps the block's input, before anything else touches it (at most the prepared block size).
    void capture (const juce::AudioBuffer<float>& input);
    // Mixes the delayed input into the chain's output for the same block, towards all dry while bypassed and
    // back to all chain when not. Leaves the chain's output untouched while not bypassed and not fading.
    void mix (juce::AudioBuffer<float>& output, bool bypassed);

    // How much of the output is the dry signal: 0 to 1.

private:
    // The dry signal of the block's sample i on channel c: the input `latency` samples earlier, with samples the
    // chain would treat as faulty silenced.
    float drySample (int channel, int i) const;

    std::vector<float> delayLines[2];
    int size = 1;
    int latency = 0;
    int writePosition = 0; // where the next block goes in the delay lines
    int blockStart = 0; // where the last captured block begins
    int blockLength = 0;
    float dryAmount = 0.0f;
    float fadeStep = 1.0f;
};
