#include "InstructionSet.h"
#include "PluginProcessor.h"
#include "StageTestPeer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

// Stereo at 48 kHz in 512-sample blocks, on loud material (noise, a tone and sparse transients at +12 dB) so
// that every stage works. The low cut does least where no band rings, so its benchmarks run once more on a bass
// tone at one of its band centres. Each benchmark reports time_per_frame: seconds per stereo sample frame,
// printed with an SI prefix ("20n" is 20 ns).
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

enum class Material
{
    toneNoiseAndTransients,
    ringingBass
};

const juce::AudioBuffer<float>& programme (Material material = Material::toneNoiseAndTransients)
{
    static const juce::AudioBuffer<float> audio[2] = {
        [] {
            juce::AudioBuffer<float> buffer (2, kBlockSize * kProgrammeBlocks);
            std::mt19937 random (1);
            std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (
                        c, i,
                        3.98f * (noise (random) + 0.4f * std::sin ((float) i * 0.01f) + ((i % 4001) < 2 ? 1.0f : 0.0f)));
            return buffer;
        }(),
        [] {
            // 90 Hz, a band centre, over quieter noise.
            juce::AudioBuffer<float> buffer (2, kBlockSize * kProgrammeBlocks);
            std::mt19937 random (2);
            std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (
                        c, i,
                        3.98f * (noise (random) + 0.6f * std::sin ((float) i * 6.2831853f * 90.0f / (float) kSampleRate)));
            return buffer;
        }()
    };
    return audio[material == Material::ringingBass ? 1 : 0];
}

// Feeds consecutive blocks of the programme to `process`, one block per iteration.
template <typename Process>
void runBlocks (benchmark::State& state, Process&& process, int blockSize = kBlockSize,
                Material material = Material::toneNoiseAndTransients)
{
    juce::ScopedNoDenormals noDenormals; // as on the audio path
    juce::AudioBuffer<float> block (2, blockSize);
    const auto& audio = programme (material);
    const int blocksInProgramme = audio.getNumSamples() / blockSize;
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio, c, position * blockSize, blockSize);
        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + 1) % blocksInProgramme;
    }
    state.counters["time_per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runWholeProcessBlock (benchmark::State& state, Material material)
{
    KorviAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
    processor.prepareToPlay (kSampleRate, kBlockSize);
    juce::MidiBuffer midi;
    runBlocks (
        state, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); }, kBlockSize, material);
}

void wholeProcessBlock (benchmark::State& state) { runWholeProcessBlock (state, Material::toneNoiseAndTransients); }
void wholeProcessBlockRingingBass (benchmark::State& state) { runWholeProcessBlock (state, Material::ringingBass); }

// The whole processBlock as a host runs it with its buffer size set to the argument: the cost of each call beyond
// the per-sample work shows as a higher time per frame at small sizes.
void wholeProcessBlockPerBlockSize (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    KorviAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (kSampleRate, blockSize);
    processor.prepareToPlay (kSampleRate, blockSize);
    juce::MidiBuffer midi;
    runBlocks (
        state, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); }, blockSize);
}

void runAdaptiveLowCut (benchmark::State& state, Material material)
{
    AdaptiveLowCut lowCut;
    lowCut.prepare (kSampleRate, kBlockSize);
    runBlocks (
        state,
        [&] (juce::AudioBuffer<float>& block) {
            lowCut.process (block.getWritePointer (0), block.getWritePointer (1), kBlockSize, 2);
        },
        kBlockSize, material);
}

void adaptiveLowCut (benchmark::State& state) { runAdaptiveLowCut (state, Material::toneNoiseAndTransients); }
void adaptiveLowCutRingingBass (benchmark::State& state) { runAdaptiveLowCut (state, Material::ringingBass); }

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
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) { StageTestPeer::applyLookAheadGain (limiter, block); });
}

void truePeakGuard (benchmark::State& state)
{
    TruePeakGuard guard;
    guard.prepare (kSampleRate, kBlockSize);
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) { guard.process (block); });
}
} // namespace

BENCHMARK (wholeProcessBlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (wholeProcessBlockRingingBass)->Unit (benchmark::kMicrosecond);
BENCHMARK (wholeProcessBlockPerBlockSize)->Arg (1)->Arg (32)->Arg (64)->Arg (512)->Arg (4096)->Unit (benchmark::kMicrosecond);
BENCHMARK (adaptiveLowCut)->Unit (benchmark::kMicrosecond);
BENCHMARK (adaptiveLowCutRingingBass)->Unit (benchmark::kMicrosecond);
BENCHMARK (perceptualPeakShaver)->Unit (benchmark::kMicrosecond);
BENCHMARK (lookAheadLimiterOwnStage)->Unit (benchmark::kMicrosecond);
BENCHMARK (truePeakGuard)->Unit (benchmark::kMicrosecond);
