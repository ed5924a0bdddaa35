#pragma once

#include "AudioSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Receives `n` frames of a block from sample `start` on, and what the limiting meter read after that block.
using BlockSink = std::function<void (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb)>;

struct RenderPass
{
    std::int64_t frames = 0; // of input read, and of output given
    float deepestLimitingDb = 0.0f; // the deepest reduction the limiting meter showed
    std::string error;
};

// Runs a source, from its start, through a fresh instance of the plug-in's own processor, made by the plug-in's
// factory, at a given gain. The reported latency is compensated: that much silence goes in after the audio, and
// as much comes off the start, so that `output` receives the output aligned with the input, sample for sample,
// and as long. `framesDone`, when given, counts the frames as they are processed; `input`, when given, receives
// each block as it was read, before the chain. Nothing is held but a block.
RenderPass renderThroughChain (AudioSource& source, float gainDb, const BlockSink& output,
                               std::atomic<std::int64_t>* framesDone = nullptr, int blockSize = 4096,
                               const BlockSink& input = {});

// The sample rates the chain is made for.
constexpr double kLowestSampleRate = 8000.0;
constexpr double kHighestSampleRate = 384000.0;
// Why the chain cannot render at this rate, or nothing when it can.
std::string unsupportedSampleRate (double sampleRate);
