#include "MeasuredDelay.h"

#include "HostedPlugin.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <random>

using namespace korvi::test;

TEST (Vst3Host, DescribesThePlugin)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin.description, nullptr) << "no plug-in found in " << vst3Bundle();
    const auto& d = *plugin.description;
    EXPECT_EQ (d.name, "Korvi");
    EXPECT_EQ (d.manufacturerName, "Pendlewicke");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.version, "1.0.3");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    ASSERT_NE (plugin.instance, nullptr);
    EXPECT_EQ (plugin.instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin.instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (plugin.instance->acceptsMidi());
    EXPECT_FALSE (plugin.instance->producesMidi());
    EXPECT_TRUE (plugin.instance->hasEditor());
    EXPECT_EQ (plugin.instance->getTailLengthSeconds(), 0.0);
}

TEST (Vst3Host, AcceptsMonoAndStereoOnly)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin.instance, nullptr);
    using Set = juce::AudioChannelSet;
    struct Row
    {
        Set in;
        Set out;
        bool accepted;
    };
    const Row rows[] = { { Set::mono(), Set::mono(), true },
                         { Set::stereo(), Set::stereo(), true },
                         { Set::mono(), Set::stereo(), false },
                         { Set::stereo(), Set::mono(), false },
                         { Set::create5point1(), Set::create5point1(), false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ((row.in.getDescription() + " -> " + row.out.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        EXPECT_EQ (plugin.instance->checkBusesLayoutSupported (layout), row.accepted);
    }
}

TEST (Vst3Host, ExposesTheGainParameterInDecibels)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin.instance, nullptr);
    auto* gain = findParameter (*plugin.instance, "Gain");
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_TRUE (gain->isAutomatable());
    EXPECT_EQ (gain->getDefaultValue(), 0.0f);
    EXPECT_EQ (gain->getValue(), 0.0f);
    EXPECT_EQ (gain->getText (0.0f, 16), "0.0");
    EXPECT_EQ (gain->getText (1.0f, 16), "24.0");
    EXPECT_EQ (gain->getText (0.5f, 16), "12.0");
    EXPECT_EQ (gain->getText (12.3f / 24.0f, 16), "12.3");
}

// 5 ms of look-ahead in the limiter and 5 ms of delay in the low cut, plus the true-peak guard's 2 ms ramp and
// the latency of its 8x oversampler, whatever this JUCE reports for it.
TEST (Vst3Host, ReportsTheLatencyOfTheSampleRate)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin.instance, nullptr);
    constexpr int guard = 99 + 16; // the true-peak detector's look-ahead and the hold before a peak, at every rate
    const std::pair<double, int> rows[] = { { 44100.0, 221 + 221 + 89 + guard },
                                            { 48000.0, 240 + 240 + 96 + guard },
                                            { 96000.0, 480 + 480 + 192 + guard } };
    for (const auto& [rate, expected] : rows)
    {
        SCOPED_TRACE (rate);
        plugin.instance->setRateAndBufferSizeDetails (rate, 512);
        plugin.instance->prepareToPlay (rate, 512);
        EXPECT_EQ (plugin.instance->getLatencySamples(), expected);
        plugin.instance->releaseResources();
    }
}

TEST (Vst3Host, StateRoundTripsThroughTheHost)
{
    auto source = loadBundle();
    auto target = loadBundle();
    ASSERT_NE (source.instance, nullptr);
    ASSERT_NE (target.instance, nullptr);
    findParameter (*source.instance, "Gain")->setValueNotifyingHost (12.3f / 24.0f);
    juce::MemoryBlock state;
    source.instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    target.instance->setStateInformation (state.getData(), (int) state.getSize());
    auto* gain = findParameter (*target.instance, "Gain");
    EXPECT_NEAR (gain->getValue() * 24.0f, 12.3f, 1.0e-4f);
    EXPECT_EQ (gain->getCurrentValueAsText(), "12.3");
}

// Through the host's own buffers and block calls: a burst comes out as late as the reported latency, and loud
// material at +12 dB stays under the ceiling.
TEST (Vst3Host, ProcessesAudio)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;
    instance.setRateAndBufferSizeDetails (48000.0, 512);
    instance.prepareToPlay (48000.0, 512);

    const auto burst = korvi::test::toneBurst (48000.0, 8192, 1000);
    auto output = burst;
    processInBlocks (instance, output, 512);
    EXPECT_EQ (korvi::test::measuredDelay (burst, output, 4000), instance.getLatencySamples());

    findParameter (instance, "Gain")->setValueNotifyingHost (0.5f);
    auto loud = noise (2, 48000, 0.9f, 22);
    processInBlocks (instance, loud, 512);
    const float peak = loud.getMagnitude (0, loud.getNumSamples());
    EXPECT_LE (peak, kCeiling * 1.00001f);
    EXPECT_GT (peak, 0.5f);
    instance.releaseResources();
}

// The Bypass the VST3 wrapper publishes, switched by the host: once the 10 ms fade is over, the output is the
// input delayed by the reported latency, so the track stays in time with the others; the limiter shows nothing.
TEST (Vst3Host, HostBypassPlaysTheInputInTime)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;
    instance.setRateAndBufferSizeDetails (48000.0, 512);
    instance.prepareToPlay (48000.0, 512);
    auto* bypass = instance.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    findParameter (instance, "Gain")->setValueNotifyingHost (0.5f);
    bypass->setValueNotifyingHost (1.0f);

    const auto input = noise (2, 48000, 0.9f, 23);
    auto output = input;
    processInBlocks (instance, output, 512);

    const int latency = instance.getLatencySamples();
    ASSERT_GT (latency, 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 2048; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency)) << "channel " << c << ", sample " << i;
    instance.releaseResources();
}
