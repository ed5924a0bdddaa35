#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

// processBlock on loud stereo material at +12 dB, so the limiter works on every block. Reported per frame.
void processBlockStereo48k (benchmark::State& state)
{
    KorviAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
    processor.prepareToPlay (kSampleRate, kBlockSize);
    auto* gain = processor.parameters.getParameter ("GAIN");
    gain->setValueNotifyingHost (gain->convertTo0to1 (12.0f));

    constexpr int programmeBlocks = 64;
    juce::AudioBuffer<float> programme (2, kBlockSize * programmeBlocks);
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < programme.getNumSamples(); ++i)
            programme.setSample (c, i, noise (random) + 0.4f * std::sin ((float) i * 0.01f) + ((i % 4001) < 2 ? 1.0f : 0.0f));

    juce::AudioBuffer<float> block (2, kBlockSize);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, programme, c, position * kBlockSize, kBlockSize);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + 1) % programmeBlocks;
    }
    // Seconds per stereo frame; printed with an SI prefix, so "23n" reads 23 ns per frame.
    state.counters["time_per_frame"] = benchmark::Counter (
        (double) state.iterations() * kBlockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (processBlockStereo48k)->Unit (benchmark::kMicrosecond);
