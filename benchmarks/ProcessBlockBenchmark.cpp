#include "InstructionSet.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

// Stereo at 48 kHz in 512-sample blocks, on loud material (noise, a tone and sparse transients at +12 dB) so
// that every stage works. Each benchmark reports time_per_frame: seconds per stereo sample frame, printed
// with an SI prefix ("20n" is 20 ns).
namespace
{
// KORVI_INSTRUCTION_PATH=baseline (or avx2) measures that path on a machine that would choose a wider one.
const bool pathChosen = [] {
    const char* wanted = std::getenv ("KORVI_INSTRUCTION_PATH");
    for (const auto path : InstructionSet::supportedPaths())
        if (wanted != nullptr && std::strcmp (wanted, InstructionSet::key (path)) == 0)
            InstructionSet::use (path);
    std::cerr << "instruction path: " << InstructionSet::name (InstructionSet::active()) << "\n";
    return true;
}();

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr int kProgrammeBlocks = 64;

const juce::AudioBuffer<float>& programme()
{
    static const juce::AudioBuffer<float> audio = [] {
        juce::AudioBuffer<float> buffer (2, kBlockSize * kProgrammeBlocks);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 3.98f * (noise (random) + 0.4f * std::sin ((float) i * 0.01f) + ((i % 4001) < 2 ? 1.0f : 0.0f)));
        return buffer;
    }();
    return audio;
}

// Feeds consecutive blocks of the programme to `process`, one block per iteration.
template <typename Process>
void runBlocks (benchmark::State& state, Process&& process, int blockSize = kBlockSize)
{
    juce::ScopedNoDenormals noDenormals; // as on the audio path
    juce::AudioBuffer<float> block (2, blockSize);
    const int blocksInProgramme = programme().getNumSamples() / blockSize;
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, programme(), c, position * blockSize, blockSize);
        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + 1) % blocksInProgramme;
    }
    state.counters["time_per_frame"] = benchmark::Counter (
        (double) state.iterations() * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void wholeProcessBlock (benchmark::State& state)
{
    KorviAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
    processor.prepareToPlay (kSampleRate, kBlockSize);
    juce::MidiBuffer midi;
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
}

// The whole processBlock as a host runs it with its buffer size set to the argument: the cost of each call beyond
// the per-sample work shows as a higher time per frame at small sizes.
void wholeProcessBlockPerBlockSize (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    KorviAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (kSampleRate, blockSize);
    processor.prepareToPlay (kSampleRate, blockSize);
    juce::MidiBuffer midi;
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); }, blockSize);
}

void adaptiveLowCut (benchmark::State& state)
{
    AdaptiveLowCut lowCut;
    lowCut.prepare (kSampleRate, kBlockSize);
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        lowCut.process (block.getWritePointer (0), block.getWritePointer (1), kBlockSize, 2);
    });
}

void perceptualPeakShaver (benchmark::State& state)
{
    PerceptualPeakShaver shaver;
    shaver.prepare (kSampleRate, 1);
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        juce::dsp::AudioBlock<float> audio (block);
        shaver.process (audio, 2);
    });
}

void lookAheadLimiterOwnStage (benchmark::State& state)
{
    LookAheadLimiter limiter;
    limiter.prepare (kSampleRate, kBlockSize);
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) { limiter.applyLookAheadGain (block); });
}

void truePeakGuard (benchmark::State& state)
{
    TruePeakGuard guard;
    guard.prepare (kSampleRate, kBlockSize);
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) { guard.process (block); });
}
} // namespace

BENCHMARK (wholeProcessBlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (wholeProcessBlockPerBlockSize)->Arg (1)->Arg (32)->Arg (64)->Arg (512)->Arg (4096)->Unit (benchmark::kMicrosecond);
BENCHMARK (adaptiveLowCut)->Unit (benchmark::kMicrosecond);
BENCHMARK (perceptualPeakShaver)->Unit (benchmark::kMicrosecond);
BENCHMARK (lookAheadLimiterOwnStage)->Unit (benchmark::kMicrosecond);
BENCHMARK (truePeakGuard)->Unit (benchmark::kMicrosecond);
