/*
 * Helpers for host tests. They find a Korvi bundle, either the one named by an environment
 * variable or the one just built, and load it through a JUCE plug-in format. They can also look up
 * a parameter by its display name, make seeded noise, and feed a buffer through an instance in
 * host-sized blocks. loadBundle and loadPlugin return a LoadedPlugin whose pointers stay null when
 * loading fails, so every caller checks them before use. processInBlocks works in place on the
 * caller's buffer.
 */
#pragma once

// Loading the built Korvi.vst3 through JUCE's own VST3 hosting, and driving it as a host does.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <random>

namespace korvi::test
{
inline constexpr float kCeiling = 0.9885531f;

// The bundles under test: those just built, or those that the environment names (an installed package's).
inline juce::String bundleFromEnvironment (const char* variable, const char* built)
{
    // A variable that is unset or holds an empty value falls back to the built path.
    const char* named = std::getenv (variable);
    return named != nullptr && *named != 0 ? named : built;
}
inline juce::String vst3Bundle() { return bundleFromEnvironment ("KORVI_VST3_BUNDLE", KORVI_BUILT_VST3_BUNDLE); }
inline juce::String lv2Bundle() { return bundleFromEnvironment ("KORVI_LV2_BUNDLE", KORVI_BUILT_LV2_BUNDLE); }

struct LoadedPlugin
{
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

inline LoadedPlugin loadPlugin (juce::AudioPluginFormat& format, const juce::String& bundle, double sampleRate,
                                int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    LoadedPlugin plugin;
    // Only the first type the format reports for the bundle is used; when it reports none, both
    // pointers stay null.
    if (found.isEmpty())
        return plugin;
    plugin.description = std::make_unique<juce::PluginDescription> (*found[0]);
    juce::String error;
    // The error text is dropped, so a failed instantiation shows only as a null instance next to a
    // set description.
    plugin.instance = format.createInstanceFromDescription (*plugin.description, sampleRate, blockSize, error);
    return plugin;
}

inline LoadedPlugin loadBundle (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    return loadPlugin (format, vst3Bundle(), sampleRate, blockSize);
}

inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    // The name is compared as truncated to 64 characters, and the first match wins.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

inline juce::AudioBuffer<float> noise (int channels, int samples, float peak, unsigned seed)
{
    // A fixed seed gives the same buffer on every run, with each sample drawn uniformly between
    // -peak and peak.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-peak, peak);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, uniform (random));
    return buffer;
}

inline void processInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 48000 samples at 512 give 93 full blocks and one of 384.
        const int n = std::min (blockSize, signal.getNumSamples() - start);
        // The block refers to the signal's own channel data from `start` onwards, so the plug-in
        // writes its output straight back into `signal`.
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        instance.processBlock (block, midi);
    }
}
} // namespace korvi::test
