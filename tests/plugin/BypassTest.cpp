#include "ProcessorHarness.h"
#include "TestProgrammes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using korvi::test::PreparedProcessor;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kFade = 480; // 10 ms at 48 kHz

// Runs the signal through in blocks, bypassed from block `onFrom` up to (not including) block `offFrom`.
void runWithBypass (PreparedProcessor& host, juce::AudioBuffer<float>& signal, int onFrom, int offFrom)
{
    for (int block = 0; block * kBlock < signal.getNumSamples(); ++block)
    {
        const int n = std::min (kBlock, signal.getNumSamples() - block * kBlock);
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, block * kBlock, n);
        if (block >= onFrom && block < offFrom)
            host.processor.processBlockBypassed (view, host.midi);
        else
            host.process (view);
    }
}

// How far each output sample has gone from the chain's output towards the dry signal, where the two differ enough
// to tell.
std::vector<std::pair<int, float>> dryFractions (const juce::AudioBuffer<float>& output,
                                                 const juce::AudioBuffer<float>& wet,
                                                 const juce::AudioBuffer<float>& dry, int from, int to)
{
    std::vector<std::pair<int, float>> fractions;
    for (int i = from; i < to; ++i)
    {
        const float difference = dry.getSample (0, i) - wet.getSample (0, i);
        if (std::abs (difference) > 0.05f)
            fractions.emplace_back (i, (output.getSample (0, i) - wet.getSample (0, i)) / difference);
    }
    return fractions;
}
} // namespace

// Loud material at +12 dB, so that the chain's output and the dry input differ a lot. Bypassed, the output is the
// input delayed by exactly the reported latency; each switch fades over 10 ms without a step; and after the
// bypass the chain's output is exactly that of an instance never bypassed, since the chain kept running.
TEST (Bypass, PlaysTheInputDelayedByTheLatencyAndCrossfadesEachSwitch)
{
    const auto input = korvi::test::drumsAndBass (kRate, 40 * kBlock);
    PreparedProcessor bypassed (kRate, kBlock, 2, 12.0f), neverBypassed (kRate, kBlock, 2, 12.0f);
    const int latency = bypassed.processor.getLatencySamples();
    auto output = input, wet = input;
    runWithBypass (bypassed, output, 10, 25);
    runWithBypass (neverBypassed, wet, 0, 0);

    // The dry signal: the input, delayed.
    juce::AudioBuffer<float> dry (2, input.getNumSamples());
    dry.clear();
    for (int c = 0; c < 2; ++c)
        dry.copyFrom (c, latency, input, c, 0, input.getNumSamples() - latency);

    const int on = 10 * kBlock, off = 25 * kBlock;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const bool allChain = i < on || i >= off + kFade;
            const bool allDry = i >= on + kFade && i < off;
            if (allChain)
            {
                ASSERT_EQ (output.getSample (c, i), wet.getSample (c, i)) << "channel " << c << ", sample " << i;
            }
            if (allDry)
            {
                ASSERT_EQ (output.getSample (c, i), dry.getSample (c, i)) << "channel " << c << ", sample " << i;
            }
        }

    // During each fade the output moves from one signal to the other steadily, never by a step.
    for (const auto& [from, towardsDry] : { std::pair { on, true }, std::pair { off, false } })
    {
        SCOPED_TRACE (towardsDry ? "switched on" : "switched off");
        const auto fractions = dryFractions (output, wet, dry, from, from + kFade);
        ASSERT_GT (fractions.size(), 100u);
        float previous = towardsDry ? 0.0f : 1.0f;
        int previousIndex = from - 1;
        for (const auto& [i, fraction] : fractions)
        {
            EXPECT_NEAR (fraction, previous, 1.001f * (float) (i - previousIndex) / kFade) << "sample " << i;
            previous = fraction;
            previousIndex = i;
        }
    }
}

// Bypassed, INPUT shows the input and OUTPUT the delayed input, LIMITING shows no reduction, and faulty samples
// are silence in the dry signal too.
TEST (Bypass, MetersShowTheDrySignalAndFaultySamplesAreSilenced)
{
    PreparedProcessor host (kRate, kBlock, 2, 24.0f);
    const int latency = host.processor.getLatencySamples();
    juce::AudioBuffer<float> block (2, kBlock);
    for (int n = 0; n < 40; ++n)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                block.setSample (c, i, 0.5f * std::sin (0.05f * (float) (n * kBlock + i)));
        host.processor.processBlockBypassed (block, host.midi);
    }
    EXPECT_EQ (host.processor.limiter.gainReductionDb.load(), 0.0f);
    EXPECT_NEAR (host.processor.inputMeterDb.load(), -6.02f, 0.05f);
    EXPECT_NEAR (host.processor.outputMeterDb.load(), -6.02f, 0.05f);
    EXPECT_NEAR (block.getMagnitude (0, kBlock), 0.5f, 0.01f);

    juce::AudioBuffer<float> faulty (2, latency + kBlock);
    faulty.clear();
    faulty.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    faulty.setSample (1, 5, 1.0e30f);
    faulty.setSample (0, 7, 0.25f);
    for (int start = 0; start < faulty.getNumSamples(); start += kBlock)
    {
        juce::AudioBuffer<float> view (faulty.getArrayOfWritePointers(), 2, start,
                                       std::min (kBlock, faulty.getNumSamples() - start));
        host.processor.processBlockBypassed (view, host.midi);
    }
    EXPECT_EQ (faulty.getSample (0, latency + 3), 0.0f);
    EXPECT_EQ (faulty.getSample (1, latency + 5), 0.0f);
    EXPECT_EQ (faulty.getSample (0, latency + 7), 0.25f);
}
