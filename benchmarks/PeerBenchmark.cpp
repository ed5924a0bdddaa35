// Korvi against a true-peak limiter that users pick instead, both loaded as LV2 plug-ins through JUCE's LV2
// hosting and timed in one run on the same material: stereo at 48 kHz in 512-sample blocks.
//   korvi_peer_benchmarks --benchmark_counters_tabular=true
// The peer is x42's digital peak limiter (Debian's x42-plugins) with its threshold at -0.1 dB and true-peak
// detection on; without it installed, its benchmark reports an error and Korvi's still runs.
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

void runBlocks (benchmark::State& state, juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> block (2, kBlockSize);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, programme(), c, position * kBlockSize, kBlockSize);
        instance.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + 1) % kProgrammeBlocks;
    }
    state.counters["time_per_frame"] = benchmark::Counter ((double) state.iterations() * kBlockSize,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    // That both really limit: the sample peak of one more pass over the programme, and the latency they report.
    float peak = 0.0f;
    for (position = 0; position < kProgrammeBlocks; ++position)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, programme(), c, position * kBlockSize, kBlockSize);
        instance.processBlock (block, midi);
        peak = std::max (peak, block.getMagnitude (0, kBlockSize));
    }
    state.counters["peak_dBFS"] = juce::Decibels::gainToDecibels (peak);
    state.counters["latency"] = instance.getLatencySamples();
}

void korviLv2 (benchmark::State& state)
{
    auto korvi = loadLv2 (KORVI_LV2_BUNDLE);
    if (korvi == nullptr)
        return state.SkipWithError ("the built Korvi.lv2 did not load");
    runBlocks (state, *korvi);
}

void x42TruePeakLimiterLv2 (benchmark::State& state)
{
    auto peer = loadLv2 (kPeerUri);
    if (peer == nullptr)
        return state.SkipWithError ("x42's digital peak limiter is not installed (Debian package x42-plugins)");
    // The threshold control runs from -10 to 0 dB: -0.1 dB is 0.99 of its range.
    if (! setParameter (*peer, "Threshold", 0.99f) || ! setParameter (*peer, "True Peak", 1.0f))
        return state.SkipWithError ("the peer's Threshold or True Peak control was not found");
    runBlocks (state, *peer);
}
} // namespace

BENCHMARK (korviLv2)->Unit (benchmark::kMicrosecond);
BENCHMARK (x42TruePeakLimiterLv2)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
