// Korvi against a true-peak limiter that users pick instead, both loaded as LV2 plug-ins through JUCE's LV2
// hosting and timed in one run on the same material: stereo at 48 kHz in 512-sample blocks. Real recordings
// (see Recordings.h) run too, turned up by 12 and by 24 dB before either plug-in, as "korviLv2/rock/12dB".
//   korvi_peer_benchmarks --benchmark_counters_tabular=true [recording.wav ...]
// The peer is x42's digital peak limiter (Debian's x42-plugins) with its threshold at -0.1 dB and true-peak
// detection on; without it installed, its benchmark reports an error and Korvi's still runs.
#include "Recordings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr int kProgrammeBlocks = 64;
const char* const kPeerUri = "http://gareus.org/oss/lv2/dpl#stereo";

// The material of the in-process benchmarks: noise, a tone and sparse transients at +12 dB.
const juce::AudioBuffer<float>& programme()
{
    static const juce::AudioBuffer<float> audio = [] {
        juce::AudioBuffer<float> buffer (2, kBlockSize * kProgrammeBlocks);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (
                    c, i,
                    3.98f * (noise (random) + 0.4f * std::sin ((float) i * 0.01f) + ((i % 4001) < 2 ? 1.0f : 0.0f)));
        return buffer;
    }();
    return audio;
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::String& identifier)
{
    static juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, identifier);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], kSampleRate, kBlockSize, error);
    if (instance != nullptr)
    {
        instance->setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
        instance->prepareToPlay (kSampleRate, kBlockSize);
    }
    return instance;
}

bool setParameter (juce::AudioPluginInstance& instance, const juce::String& name, float normalisedValue)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
        {
            parameter->setValue (normalisedValue);
            return true;
        }
    return false;
}

// Feeds consecutive blocks of `audio`, times `gain`, to the plug-in, one block per iteration.
void runBlocksOf (benchmark::State& state, juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& audio,
                  float gain)
{
    const int blocks = audio.getNumSamples() / kBlockSize;
    juce::AudioBuffer<float> block (2, kBlockSize);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio.getReadPointer (c, position * kBlockSize), kBlockSize, gain);
        instance.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + 1) % blocks;
    }
    state.counters["time_per_frame"] = benchmark::Counter ((double) state.iterations() * kBlockSize,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    // That both really limit: the sample peak of one more pass over the programme, and the latency they report.
    float peak = 0.0f;
    for (position = 0; position < blocks; ++position)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio.getReadPointer (c, position * kBlockSize), kBlockSize, gain);
        instance.processBlock (block, midi);
        peak = std::max (peak, block.getMagnitude (0, kBlockSize));
    }
    state.counters["peak_dBFS"] = juce::Decibels::gainToDecibels (peak);
    state.counters["latency"] = instance.getLatencySamples();
}

void korviOn (benchmark::State& state, const juce::AudioBuffer<float>& audio, float gain)
{
    auto korvi = loadLv2 (KORVI_LV2_BUNDLE);
    if (korvi == nullptr)
        return state.SkipWithError ("the built Korvi.lv2 did not load");
    runBlocksOf (state, *korvi, audio, gain);
}

void x42On (benchmark::State& state, const juce::AudioBuffer<float>& audio, float gain)
{
    auto peer = loadLv2 (kPeerUri);
    if (peer == nullptr)
        return state.SkipWithError ("x42's digital peak limiter is not installed (Debian package x42-plugins)");
    // The threshold control runs from -10 to 0 dB: -0.1 dB is 0.99 of its range.
    if (! setParameter (*peer, "Threshold", 0.99f) || ! setParameter (*peer, "True Peak", 1.0f))
        return state.SkipWithError ("the peer's Threshold or True Peak control was not found");
    runBlocksOf (state, *peer, audio, gain);
}

void korviLv2 (benchmark::State& state) { korviOn (state, programme(), 1.0f); }
void x42TruePeakLimiterLv2 (benchmark::State& state) { x42On (state, programme(), 1.0f); }

void registerRecordings (const std::vector<Recording>& recordings)
{
    for (const auto& recording : recordings)
    {
        if (recording.sampleRate != kSampleRate)
        {
            std::fprintf (stderr, "%s: not at 48 kHz; left out\n", recording.name.c_str());
            continue;
        }
        for (const int gainDb : recordingGainsDb())
        {
            const auto suffix = "/" + recording.name + "/" + std::to_string (gainDb) + "dB";
            const auto* audio = &recording.audio;
            const float gain = juce::Decibels::decibelsToGain ((float) gainDb);
            benchmark::RegisterBenchmark (("korviLv2" + suffix).c_str(), [=] (benchmark::State& state) {
                korviOn (state, *audio, gain);
            })->Unit (benchmark::kMicrosecond);
            benchmark::RegisterBenchmark (("x42TruePeakLimiterLv2" + suffix).c_str(), [=] (benchmark::State& state) {
                x42On (state, *audio, gain);
            })->Unit (benchmark::kMicrosecond);
        }
    }
}
} // namespace

BENCHMARK (korviLv2)->Unit (benchmark::kMicrosecond);
BENCHMARK (x42TruePeakLimiterLv2)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    return runBenchmarksWithRecordings (argc, argv, registerRecordings);
}
