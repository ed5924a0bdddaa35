#include "InstructionSet.h"
#include "PluginProcessor.h"
#include "Recordings.h"
#include "StageTestPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <vector>

// Stereo at 48 kHz in 512-sample blocks, on loud material (noise, a tone and sparse transients at +12 dB) so
// that every stage works. The low cut does least where no band rings, so its benchmarks run once more on a bass
// tone at one of its band centres. Real recordings (see Recordings.h) run the whole chain at 512 and 32 samples
// a block and each stage, at +12 and +24 dB, as "wholeProcessBlock/orchestral/12dB" and so on. Each benchmark
// reports time_per_frame: seconds per stereo sample frame, printed with an SI prefix ("20n" is 20 ns).
//   korvi_benchmarks [benchmark options] [recording.wav ...]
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

// Feeds consecutive blocks of `audio`, times `gain`, to `process`, one block per iteration.
template <typename Process>
void runBlocksOf (benchmark::State& state, const juce::AudioBuffer<float>& audio, float gain, int blockSize,
                  Process&& process)
{
    juce::ScopedNoDenormals noDenormals; // as on the audio path
    juce::AudioBuffer<float> block (2, blockSize);
    const int blocksInProgramme = audio.getNumSamples() / blockSize;
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio.getReadPointer (c, position * blockSize), blockSize, gain);
        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + 1) % blocksInProgramme;
    }
    state.counters["time_per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole processBlock as a host runs it, with its buffer size set to blockSize and the Gain knob at gainDb.
void runWholeProcessBlock (benchmark::State& state, const juce::AudioBuffer<float>& audio, double rate,
                           int blockSize, float gainDb = 0.0f)
{
    KorviAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    auto* gain = processor.parameters.getParameter ("GAIN");
    gain->setValueNotifyingHost (gain->convertTo0to1 (gainDb));
    juce::MidiBuffer midi;
    runBlocksOf (state, audio, 1.0f, blockSize,
                 [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
}

// Each stage alone, on `audio` times `gain`, in 512-sample blocks.
void runAdaptiveLowCut (benchmark::State& state, const juce::AudioBuffer<float>& audio, double rate, float gain)
{
    AdaptiveLowCut lowCut;
    lowCut.prepare (rate, kBlockSize);
    runBlocksOf (state, audio, gain, kBlockSize, [&] (juce::AudioBuffer<float>& block) {
        lowCut.process (block.getWritePointer (0), block.getWritePointer (1), kBlockSize, 2);
    });
}

void runPerceptualPeakShaver (benchmark::State& state, const juce::AudioBuffer<float>& audio, double rate, float gain)
{
    PerceptualPeakShaver shaver;
    shaver.prepare (rate, 1);
    runBlocksOf (state, audio, gain, kBlockSize, [&] (juce::AudioBuffer<float>& block) {
        juce::dsp::AudioBlock<float> samples (block);
        shaver.process (samples, 2);
    });
}

void runLookAheadLimiterOwnStage (benchmark::State& state, const juce::AudioBuffer<float>& audio, double rate,
                                  float gain)
{
    LookAheadLimiter limiter;
    limiter.prepare (rate, kBlockSize);
    runBlocksOf (state, audio, gain, kBlockSize,
                 [&] (juce::AudioBuffer<float>& block) { StageTestPeer::applyLookAheadGain (limiter, block); });
}

void runTruePeakGuard (benchmark::State& state, const juce::AudioBuffer<float>& audio, double rate, float gain)
{
    TruePeakGuard guard;
    guard.prepare (rate, kBlockSize);
    runBlocksOf (state, audio, gain, kBlockSize, [&] (juce::AudioBuffer<float>& block) { guard.process (block); });
}

const juce::AudioBuffer<float>& tones() { return programme (Material::toneNoiseAndTransients); }
const juce::AudioBuffer<float>& bass() { return programme (Material::ringingBass); }

void wholeProcessBlock (benchmark::State& state) { runWholeProcessBlock (state, tones(), kSampleRate, kBlockSize); }
void wholeProcessBlockRingingBass (benchmark::State& state)
{
    runWholeProcessBlock (state, bass(), kSampleRate, kBlockSize);
}

// The cost of each call beyond the per-sample work shows as a higher time per frame at small sizes.
void wholeProcessBlockPerBlockSize (benchmark::State& state)
{
    runWholeProcessBlock (state, tones(), kSampleRate, (int) state.range (0));
}

void adaptiveLowCut (benchmark::State& state) { runAdaptiveLowCut (state, tones(), kSampleRate, 1.0f); }
void adaptiveLowCutRingingBass (benchmark::State& state) { runAdaptiveLowCut (state, bass(), kSampleRate, 1.0f); }
void perceptualPeakShaver (benchmark::State& state) { runPerceptualPeakShaver (state, tones(), kSampleRate, 1.0f); }
void lookAheadLimiterOwnStage (benchmark::State& state)
{
    runLookAheadLimiterOwnStage (state, tones(), kSampleRate, 1.0f);
}
void truePeakGuard (benchmark::State& state) { runTruePeakGuard (state, tones(), kSampleRate, 1.0f); }

// The recordings' benchmarks, named by recording and gain: the whole chain at 512 and 32 samples a block (the
// Gain knob turned up), and each stage on the recording turned up by as much.
void registerRecordings (const std::vector<Recording>& recordings)
{
    // Over repetitions that take turns with the other benchmarks (--benchmark_enable_random_interleaving), the
    // fastest is the one that a busy spell of the machine touched least.
    auto fastestRun = [] (const std::vector<double>& runs) { return *std::min_element (runs.begin(), runs.end()); };
    using StageRun = void (*) (benchmark::State&, const juce::AudioBuffer<float>&, double, float);
    const std::pair<const char*, StageRun> stages[] = {
        { "adaptiveLowCut", runAdaptiveLowCut },
        { "perceptualPeakShaver", runPerceptualPeakShaver },
        { "lookAheadLimiterOwnStage", runLookAheadLimiterOwnStage },
        { "truePeakGuard", runTruePeakGuard },
    };
    for (const auto& recording : recordings)
        for (const int gainDb : recordingGainsDb())
        {
            const auto suffix = "/" + recording.name + "/" + std::to_string (gainDb) + "dB";
            const auto* audio = &recording.audio;
            const double rate = recording.sampleRate;
            for (const int blockSize : { kBlockSize, 32 })
                benchmark::RegisterBenchmark (
                    ((blockSize == kBlockSize ? "wholeProcessBlock" : "wholeProcessBlock32") + suffix).c_str(),
                    [=] (benchmark::State& state) { runWholeProcessBlock (state, *audio, rate, blockSize, (float) gainDb); })
                    ->Unit (benchmark::kMicrosecond)
                    ->ComputeStatistics ("min", fastestRun);
            for (const auto& [name, run] : stages)
                benchmark::RegisterBenchmark ((name + suffix).c_str(),
                                              [=, run = run] (benchmark::State& state) {
                                                  run (state, *audio, rate, juce::Decibels::decibelsToGain ((float) gainDb));
                                              })
                    ->Unit (benchmark::kMicrosecond);
        }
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

int main (int argc, char** argv)
{
    return runBenchmarksWithRecordings (argc, argv, registerRecordings);
}
