#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

struct RenderedAudio
{
    juce::AudioBuffer<float> audio;   // aligned with the input, sample for sample, and as long
    float deepestLimitingDb = 0.0f;   // the deepest reduction the limiting meter showed
};

// Runs audio through a fresh instance of the plug-in's own processor, made by the plug-in's factory, at a
// given gain. The reported latency is compensated: that much silence goes in after the audio, and as much
// comes off the start. `framesDone`, when given, counts the frames as they are processed.
RenderedAudio renderThroughChain (const juce::AudioBuffer<float>& input, double sampleRate, float gainDb,
                                  std::atomic<std::int64_t>* framesDone = nullptr, int blockSize = 4096);

// The sample rates the chain is made for.
constexpr double kLowestSampleRate = 8000.0;
constexpr double kHighestSampleRate = 384000.0;
