#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <random>

namespace korvi::test
{
// Seeded so that a failure replays; the seed is printed with the test's output.
inline std::mt19937 makeRandom (std::uint32_t seed)
{
    std::cout << "[ random seed " << seed << " ]\n";
    return std::mt19937 (seed);
}

inline juce::AudioBuffer<float> makeBuffer (int channels, int samples, const std::function<float (int, int)>& sample)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, sample (c, i));
    return buffer;
}

inline juce::AudioBuffer<float> makeNoise (int channels, int samples, float peak, std::uint32_t seed)
{
    auto random = makeRandom (seed);
    std::uniform_real_distribution<float> uniform (-peak, peak);
    return makeBuffer (channels, samples, [&] (int, int) { return uniform (random); });
}

// Runs `process` over `signal` in consecutive blocks of the given sizes (the last size repeats).
template <typename Process>
void processInBlocks (juce::AudioBuffer<float>& signal, std::initializer_list<int> blockSizes, Process&& process)
{
    int start = 0;
    auto size = blockSizes.begin();
    while (start < signal.getNumSamples())
    {
        const int n = std::min (*size, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        process (block);
        start += n;
        if (size + 1 != blockSizes.end())
            ++size;
    }
}
} // namespace korvi::test
