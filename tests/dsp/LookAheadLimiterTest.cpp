#include "LookAheadLimiter.h"
#include "DecibelMaths.h"
#include "InstructionPaths.h"
#include "StageTestPeer.h"
#include "TestSignals.h"
#include "TruePeakGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using korvi::test::makeBuffer;
using korvi::test::makeNoise;
using korvi::test::makeRandom;

namespace
{
constexpr float kCeiling = 0.9885531f; // -0.1 dBFS
// Output sits exactly on the ceiling above the knee, so allow for the rounding of log10, pow and the product.
constexpr float kCeilingWithRounding = kCeiling * 1.000005f;

// A ramped gain is formed as 1 + (target - 1) * window in float, so it is exact to half a step of float near 1;
// a very loud sample multiplies that absolute error by its own size.
float ceilingFor (float inputMagnitude)
{
    return kCeilingWithRounding + inputMagnitude * std::numeric_limits<float>::epsilon() / 2.0f;
}

juce::AudioBuffer<float> copyOf (const juce::AudioBuffer<float>& buffer)
{
    juce::AudioBuffer<float> copy;
    copy.makeCopyOf (buffer);
    return copy;
}

void expectIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
}
} // namespace

// The tests that run audio through the stage, once on every instruction path.
class LookAheadLimiterOnEveryPath : public korvi::test::OnEveryPath
{
};

TEST (LookAheadLimiter, GainCurveFollowsTheSoftKneeAndTheCeiling)
{
    LookAheadLimiter limiter;
    struct Row
    {
        float levelDb;
        double expectedGainDb;
    };
    const Row rows[] = {
        { -20.0f, 0.0 },   { -0.35f, 0.0 },  { -0.2f, -0.0225 }, { -0.1f, -0.0625 }, { 0.0f, -0.1225 },
        { 0.1f, -0.2025 }, { 0.15f, -0.25 }, { 1.0f, -1.1 },     { 6.0f, -6.1 },     { 79.0f, -79.1 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.levelDb);
        const double expected = std::pow (10.0, row.expectedGainDb / 20.0);
        EXPECT_NEAR (limiter.computeGain (row.levelDb), expected, expected * 2.0e-6);
    }
    EXPECT_NEAR (limiter.computeGain (0.0f), 0.98600f, 1.0e-5f);
    EXPECT_EQ (limiter.computeGain (99.95f), 0.0f); // -100.05 dB is below the floor of the dB conversion
}

// The limiter skips the logarithm for peaks it knows to lie below the knee; every float from 0.5 to 1.0 (and
// silence) must get exactly the curve's gain for 20 log10 of it.
TEST (LookAheadLimiter, TargetGainForAPeakIsTheCurveAtItsLevelBitForBit)
{
    LookAheadLimiter limiter;
    EXPECT_EQ (limiter.targetGainFor (0.0f), 1.0f);
    for (float peak = 0.5f; peak <= 1.0f; peak = std::nextafter (peak, 2.0f))
    {
        const float direct = limiter.computeGain (20.0f * DecibelMaths::log10 (peak));
        if (limiter.targetGainFor (peak) != direct)
            FAIL() << "peak " << peak << ": " << limiter.targetGainFor (peak) << " instead of " << direct;
    }
}

TEST (LookAheadLimiter, LookAheadIsFiveMillisecondsRoundedUp)
{
    const std::pair<double, int> rows[] = { { 44100.0, 221 }, { 48000.0, 240 }, { 96000.0, 480 },
                                            { 22050.0, 111 }, { 8000.0, 40 },   { 192000.0, 960 } };
    for (const auto& [rate, expected] : rows)
    {
        SCOPED_TRACE (rate);
        LookAheadLimiter limiter;
        limiter.prepare (rate, 512);
        TruePeakGuard guard;
        guard.prepare (rate, 512);
        EXPECT_EQ (StageTestPeer::lookAheadSamples (limiter), expected);
        EXPECT_EQ (limiter.getLatencySamples(), expected + guard.getLatencySamples());
    }
}

TEST_P (LookAheadLimiterOnEveryPath, SignalBelowTheKneeComesOutUnchangedAndDelayed)
{
    struct Row
    {
        const char* name;
        float peak;
        bool wholeStage;
    };
    // The limiter's own stage leaves any sample peak up to its knee alone. The whole stage (shaver and true-peak
    // guard included) leaves alone what none of the three touches: tones whose true peak stays near 0.5.
    const Row rows[] = { { "own stage up to the knee", 0.95f, false }, { "whole stage", 0.5f, true } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        LookAheadLimiter limiter;
        limiter.prepare (48000.0, 4096);
        const auto input = row.wholeStage
            ? makeBuffer (2, 4096,
                          [&] (int c, int i) {
                              return row.peak * 0.5f
                                  * (std::sin ((float) i * 0.0576f) + std::sin ((float) (i + c) * 0.1309f));
                          })
            : makeNoise (2, 4096, row.peak, 11);
        auto output = copyOf (input);
        int delay = StageTestPeer::lookAheadSamples (limiter);
        if (row.wholeStage)
        {
            limiter.process (output);
            delay = limiter.getLatencySamples();
            EXPECT_EQ (limiter.gainReductionDb.load(), 0.0f);
        }
        else
        {
            EXPECT_EQ (StageTestPeer::applyLookAheadGain (limiter, output), 1.0f);
        }

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < delay; ++i)
                ASSERT_EQ (output.getSample (c, i), 0.0f);
            for (int i = delay; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - delay)) << "sample " << i;
        }
    }
}

// A single full-scale sample over a quiet carrier at a quarter of full scale: output / 0.25 is the gain itself.
TEST_P (LookAheadLimiterOnEveryPath, SingleFullScaleSampleIsRampedInOverTheLookAheadAndReleasedSlowly)
{
    constexpr double rate = 48000.0;
    constexpr int spike = 600;
    constexpr float carrier = 0.25f;
    LookAheadLimiter limiter;
    limiter.prepare (rate, 8192);
    const int L = StageTestPeer::lookAheadSamples (limiter);
    const float T = limiter.computeGain (0.0f);

    auto buffer = makeBuffer (1, 8192, [&] (int, int i) { return i == spike ? 1.0f : carrier; });
    StageTestPeer::applyLookAheadGain (limiter, buffer);
    auto gainAt = [&] (int i) { return buffer.getSample (0, i) / (i == spike + L ? 1.0f : carrier); };

    for (int i = L; i < spike; ++i)
        ASSERT_EQ (gainAt (i), 1.0f) << "sample " << i;
    for (int k = 0; k <= L; ++k)
    {
        const float window = 0.5f - 0.5f * std::cos (3.1415927f * (float) k / (float) L);
        ASSERT_FLOAT_EQ (gainAt (spike + k), 1.0f - (1.0f - T) * window) << "ramp step " << k;
    }
    EXPECT_EQ (buffer.getSample (0, spike + L), T);

    const double maxRisePerSample = std::pow (10.0, 160.0 / 20.0 / rate) * (1.0 + 1.0e-6);
    for (int i = spike + L + 1; i < buffer.getNumSamples(); ++i)
    {
        ASSERT_GE (gainAt (i), gainAt (i - 1)) << "sample " << i;
        ASSERT_LE (gainAt (i) / gainAt (i - 1), maxRisePerSample) << "sample " << i;
    }
    // The last steps of a one-pole release towards 1 fall below float resolution, so it settles just short of 1.
    EXPECT_NEAR (gainAt (buffer.getNumSamples() - 1), 1.0f, 1.0e-4f);
}

TEST_P (LookAheadLimiterOnEveryPath, NoSampleExceedsTheCeilingUpToSeventyNineDecibelsAboveFullScale)
{
    constexpr int length = 48000;
    auto random = makeRandom (20261212);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_real_distribution<float> levelDb (-20.0f, 79.0f);

    struct Family
    {
        const char* name;
        std::function<float (int, int)> sample;
    };
    const Family families[] = {
        { "noise at +79 dBFS", [&] (int, int) { return (2.0f * unit (random) - 1.0f) * 8900.0f; } },
        { "noise of random level per sample",
          [&] (int, int) { return (unit (random) < 0.5f ? -1.0f : 1.0f) * std::pow (10.0f, levelDb (random) / 20.0f); } },
        { "isolated spikes over silence",
          [&] (int, int) { return unit (random) < 0.002f ? 8900.0f * unit (random) : 0.0f; } },
        { "full-scale square with steps to +79 dBFS",
          [&] (int, int i) { return ((i / 37) % 2 ? 1.0f : -1.0f) * ((i / 4000) % 2 ? 8900.0f : 1.0f); } },
        { "spikes every look-ahead, each louder",
          [&] (int, int i) { return i % 240 == 0 ? std::pow (10.0f, (float) (i / 240) * 0.4f / 20.0f) : 0.01f; } },
        { "channels far apart",
          [&] (int c, int i) {
              return c == 0 ? std::sin ((float) i * 0.05f) * 3.0f
                            : 0.1f * unit (random) * ((i / 1000) % 3 ? 1.0f : 8900.0f);
          } },
    };

    for (const auto& family : families)
    {
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (std::string (family.name) + ", channels " + std::to_string (channels));
            LookAheadLimiter limiter;
            limiter.prepare (44100.0, 1024);
            auto buffer = makeBuffer (channels, length, family.sample);
            const auto input = copyOf (buffer);
            auto wholeStage = copyOf (buffer);
            korvi::test::processInBlocks (buffer, { 1024, 333, 1 }, [&] (auto& block) {
                ASSERT_LE (StageTestPeer::applyLookAheadGain (limiter, block), 1.0f);
            });
            LookAheadLimiter whole;
            whole.prepare (44100.0, 1024);
            korvi::test::processInBlocks (wholeStage, { 1024, 333, 1 }, [&] (auto& block) {
                whole.process (block);
                const float reduction = whole.gainReductionDb.load();
                ASSERT_TRUE (reduction <= 0.0f && reduction >= -48.0f) << reduction;
            });
            EXPECT_LE (wholeStage.getMagnitude (0, length), ceilingFor (input.getMagnitude (0, length)));
            const int L = StageTestPeer::lookAheadSamples (limiter);
            for (int i = L; i < length; ++i)
            {
                float loudestInput = 0.0f;
                for (int c = 0; c < channels; ++c)
                    loudestInput = std::max (loudestInput, std::abs (input.getSample (c, i - L)));
                for (int c = 0; c < channels; ++c)
                    ASSERT_LE (std::abs (buffer.getSample (c, i)), ceilingFor (loudestInput)) << "sample " << i;
            }
        }
    }
}

TEST_P (LookAheadLimiterOnEveryPath, IdenticalStereoChannelsGiveTheMonoResult)
{
    LookAheadLimiter mono, stereo;
    mono.prepare (48000.0, 2048);
    stereo.prepare (48000.0, 2048);
    auto monoBuffer = makeNoise (1, 2048, 4.0f, 7);
    juce::AudioBuffer<float> stereoBuffer (2, 2048);
    stereoBuffer.copyFrom (0, 0, monoBuffer, 0, 0, 2048);
    stereoBuffer.copyFrom (1, 0, monoBuffer, 0, 0, 2048);

    mono.process (monoBuffer);
    stereo.process (stereoBuffer);

    expectIdentical (monoBuffer, stereoBuffer);
    juce::AudioBuffer<float> right (1, 2048);
    right.copyFrom (0, 0, stereoBuffer, 1, 0, 2048);
    expectIdentical (monoBuffer, right);
    EXPECT_EQ (mono.gainReductionDb.load(), stereo.gainReductionDb.load());
}

TEST_P (LookAheadLimiterOnEveryPath, PreparingAgainStartsAfresh)
{
    LookAheadLimiter once, twice;
    once.prepare (48000.0, 1024);
    twice.prepare (48000.0, 1024);
    auto loud = makeNoise (2, 1024, 30.0f, 3);
    twice.process (loud);
    twice.prepare (48000.0, 1024);

    auto a = makeNoise (2, 1024, 3.0f, 5);
    auto b = copyOf (a);
    once.process (a);
    twice.process (b);
    expectIdentical (a, b);
}

TEST_P (LookAheadLimiterOnEveryPath, EmptyBlockAndUnpreparedLimiterChangeNothing)
{
    LookAheadLimiter unprepared;
    auto untouched = makeNoise (2, 64, 5.0f, 1);
    const auto original = copyOf (untouched);
    unprepared.process (untouched);
    expectIdentical (untouched, original);

    LookAheadLimiter withEmptyBlock, without;
    for (auto* limiter : { &withEmptyBlock, &without })
        limiter->prepare (48000.0, 512);
    auto first = makeNoise (2, 512, 4.0f, 2);
    auto firstCopy = copyOf (first);
    withEmptyBlock.process (first);
    without.process (firstCopy);
    const float reduction = withEmptyBlock.gainReductionDb.load();
    ASSERT_LT (reduction, 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    withEmptyBlock.process (empty);
    EXPECT_EQ (withEmptyBlock.gainReductionDb.load(), reduction);

    auto next = makeNoise (2, 512, 4.0f, 4);
    auto nextCopy = copyOf (next);
    withEmptyBlock.process (next);
    without.process (nextCopy);
    expectIdentical (next, nextCopy);
}

TEST_P (LookAheadLimiterOnEveryPath, MeterShowsTheDeepestReductionOfTheBlockFlooredAtMinus48)
{
    LookAheadLimiter limiter;
    limiter.prepare (48000.0, 4096);

    // A steady +6 dBFS level is held at -0.1 dBFS by the limiter, and the true-peak guard after it takes the
    // last 0.04 dB down to its own ceiling of -0.14 dBFS. The meter shows the deeper of the two reductions.
    auto tone = makeBuffer (1, 4096, [] (int, int) { return 2.0f; });
    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < 4096; ++i)
            tone.setSample (0, i, 2.0f);
        limiter.process (tone);
    }
    // The guard's meter-style interpolators read a steady level a little high, as such meters do: BS.1770's table
    // filter by 0.014 dB.
    EXPECT_NEAR (limiter.gainReductionDb.load(), -0.1f - 20.0f * std::log10 (2.0f), 1.0e-3f);
    EXPECT_LE (tone.getSample (0, 4095), 0.98401111f);
    EXPECT_GE (tone.getSample (0, 4095), 0.98401111f * 0.99835f);

    auto huge = makeBuffer (1, 2048, [] (int, int) { return 8000.0f; });
    limiter.process (huge);
    EXPECT_EQ (limiter.gainReductionDb.load(), -48.0f);

    // A new prepare leaves the meter as it is; only a reset clears it.
    limiter.prepare (96000.0, 512);
    EXPECT_EQ (limiter.gainReductionDb.load(), -48.0f);
    limiter.reset();
    EXPECT_EQ (limiter.gainReductionDb.load(), 0.0f);
}

KORVI_ON_EVERY_PATH (LookAheadLimiterOnEveryPath);
