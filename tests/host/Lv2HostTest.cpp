// The LV2 bundle through JUCE's LV2 hosting: the same plug-in as the VST3, sample for sample.
#include "HostedPlugin.h"
#include "TestProgrammes.h"

#include <gtest/gtest.h>

using namespace korvi::test;

namespace
{
// The same as loadBundle, but through JUCE's LV2 format and the LV2 bundle.
LoadedPlugin loadLv2 (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::LV2PluginFormat format;
    return loadPlugin (format, lv2Bundle(), sampleRate, blockSize);
}

// An LV2 plug-in hears of parameter values, and tells its latency, through its ports, which only move when
// the host runs it: one block does that.
void runOneBlock (juce::AudioPluginInstance& instance)
{
    // The block is silent, so running it moves the ports without feeding the plug-in any signal.
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    instance.processBlock (block, midi);
}
} // namespace

TEST (Lv2Host, DescribesThePluginUnderItsUri)
{
    auto plugin = loadLv2();
    ASSERT_NE (plugin.description, nullptr) << "no plug-in found in " << lv2Bundle();
    EXPECT_EQ (plugin.description->name, "Korvi");
    EXPECT_EQ (plugin.description->manufacturerName, "Pendlewicke");
    EXPECT_EQ (plugin.description->pluginFormatName, "LV2");
    EXPECT_EQ (plugin.description->fileOrIdentifier, "urn:pendlewicke:korvi");
    EXPECT_FALSE (plugin.description->isInstrument);
    ASSERT_NE (plugin.instance, nullptr);
    EXPECT_EQ (plugin.instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin.instance->getTotalNumOutputChannels(), 2);
    ASSERT_NE (findParameter (*plugin.instance, "Gain"), nullptr);

    // A single 5.1 bus in each direction must be refused, which leaves stereo as the layout
    // checked above.
    juce::AudioProcessor::BusesLayout surround;
    surround.inputBuses.add (juce::AudioChannelSet::create5point1());
    surround.outputBuses.add (juce::AudioChannelSet::create5point1());
    EXPECT_FALSE (plugin.instance->checkBusesLayoutSupported (surround));
}

TEST (Lv2Host, ReportsTheSameLatencyAsTheVst3)
{
    auto lv2 = loadLv2();
    auto vst3 = loadBundle();
    ASSERT_NE (lv2.instance, nullptr);
    ASSERT_NE (vst3.instance, nullptr);
    // At each rate, both instances are set up and run for one block before their latency is read.
    // The two must agree and be above zero, and they are released before the next rate.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        for (auto* instance : { lv2.instance.get(), vst3.instance.get() })
        {
            instance->setRateAndBufferSizeDetails (rate, 512);
            instance->prepareToPlay (rate, 512);
            runOneBlock (*instance);
        }
        EXPECT_EQ (lv2.instance->getLatencySamples(), vst3.instance->getLatencySamples());
        EXPECT_GT (lv2.instance->getLatencySamples(), 0);
        for (auto* instance : { lv2.instance.get(), vst3.instance.get() })
            instance->releaseResources();
    }
}

TEST (Lv2Host, StateRoundTripsThroughTheHost)
{
    auto source = loadLv2();
    auto target = loadLv2();
    ASSERT_NE (source.instance, nullptr);
    ASSERT_NE (target.instance, nullptr);
    for (auto* instance : { source.instance.get(), target.instance.get() })
        instance->prepareToPlay (48000.0, 512);
    // The gain's normalised value is its dB divided by 24, so 12.3 / 24 ≈ 0.5125 asks for 12.3 dB.
    // The check below multiplies by 24 to get back to dB.
    findParameter (*source.instance, "Gain")->setValueNotifyingHost (12.3f / 24.0f);
    // Without this block, the new value would not yet have reached the plug-in's port when its
    // state is read.
    runOneBlock (*source.instance);
    juce::MemoryBlock state;
    source.instance->getStateInformation (state);
    target.instance->setStateInformation (state.getData(), (int) state.getSize());
    // The restored value reaches the target's parameter only after the target has run.
    runOneBlock (*target.instance);
    EXPECT_NEAR (findParameter (*target.instance, "Gain")->getValue() * 24.0f, 12.3f, 1.0e-4f);
}

TEST (Lv2Host, ProcessesAudioExactlyLikeTheVst3)
{
    auto lv2 = loadLv2();
    auto vst3 = loadBundle();
    ASSERT_NE (lv2.instance, nullptr);
    ASSERT_NE (vst3.instance, nullptr);
    for (auto* instance : { lv2.instance.get(), vst3.instance.get() })
    {
        instance->setRateAndBufferSizeDetails (48000.0, 512);
        instance->prepareToPlay (48000.0, 512);
        // 0.5 × 24 gives 12 dB on both instances, so both drive the signal equally hard.
        findParameter (*instance, "Gain")->setValueNotifyingHost (0.5f);
    }
    const auto input = korvi::test::drumsAndBass (48000.0, 48000);
    auto viaLv2 = input;
    auto viaVst3 = input;
    processInBlocks (*lv2.instance, viaLv2, 512);
    processInBlocks (*vst3.instance, viaVst3, 512);
    // The samples must be bit-identical, and the assertion stops at the first sample that differs.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (viaLv2.getSample (c, i), viaVst3.getSample (c, i)) << "sample " << i;
    EXPECT_GT (viaLv2.getMagnitude (0, input.getNumSamples()), 0.95f); // driven into the limiter at +12 dB
}

// The LV2 host's bypass (the plug-in's "enabled" port) behaves as the VST3 one: the input, in time.
TEST (Lv2Host, HostBypassPlaysTheInputInTime)
{
    auto plugin = loadLv2();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;
    auto* bypass = instance.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    findParameter (instance, "Gain")->setValueNotifyingHost (0.5f);
    // Bypass is switched on while the gain is at 12 dB, so output equal to the delayed input shows
    // that the gain is skipped.
    bypass->setValueNotifyingHost (1.0f);
    runOneBlock (instance);

    const auto input = noise (2, 48000, 0.9f, 24);
    auto output = input;
    processInBlocks (instance, output, 512);

    // The latency is read after processing, once the plug-in's ports have reported it.
    const int latency = instance.getLatencySamples();
    ASSERT_GT (latency, 0);
    // The comparison starts at sample 2048, which leaves out the opening stretch. It also keeps i
    // − latency from going below zero for any latency up to 2048.
    for (int c = 0; c < 2; ++c)
        for (int i = 2048; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency)) << "channel " << c << ", sample " << i;
}
