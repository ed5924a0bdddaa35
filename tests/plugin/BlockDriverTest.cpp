#include "InstructionPaths.h"
#include "ProcessorHarness.h"
#include "StageTestPeer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using korvi::test::makeBuffer;
using korvi::test::makeNoise;
using korvi::test::PreparedProcessor;

namespace
{
constexpr float kCeiling = 0.9885531f;

juce::AudioBuffer<float> copyOf (const juce::AudioBuffer<float>& buffer)
{
    juce::AudioBuffer<float> copy;
    copy.makeCopyOf (buffer);
    return copy;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Programme-like test material: noise with a slow envelope, a low tone and sparse transients well above full scale.
juce::AudioBuffer<float> loudMaterial (int samples)
{
    auto noise = makeNoise (2, samples, 0.3f, 4242);
    return makeBuffer (2, samples, [&] (int c, int i) {
        const float envelope = 0.5f + 0.5f * std::sin ((float) i * 0.0007f);
        const float tone = 0.4f * std::sin ((float) i * 0.013f + (float) c);
        const float transient = (i % 3001) < 3 ? 1.5f : 0.0f;
        return envelope * noise.getSample (c, i) + tone + transient;
    });
}
} // namespace

// The driver multiplies by one factor per block (none at all at 0 dB) and then runs the low cut and the limiter,
// in that order: the same stages run by hand on the same numbers give the very same output.
// The tests that run audio through the stage, once on every instruction path.
class BlockDriverOnEveryPath : public korvi::test::OnEveryPath
{
};

TEST (BlockDriver, AppliesTheGainThenTheLowCutThenTheLimiter)
{
    for (const float gainDb : { 0.0f, 12.0f })
    {
        SCOPED_TRACE (gainDb);
        PreparedProcessor host (48000.0, 1024, 2, gainDb);
        AdaptiveLowCut lowCut;
        LookAheadLimiter limiter;
        limiter.prepare (48000.0, 1024);
        lowCut.prepare (48000.0, 1024);

        const auto input = loudMaterial (4096);
        const float factor = std::pow (10.0f, gainDb * 0.05f);
        EXPECT_NEAR (factor, gainDb == 0.0f ? 1.0f : 3.981f, 1.0e-3f);
        auto expected = copyOf (input);
        auto output = copyOf (input);
        korvi::test::processInBlocks (expected, { 1024 }, [&] (juce::AudioBuffer<float>& block) {
            if (gainDb != 0.0f)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block.getNumSamples(); ++i)
                        block.setSample (c, i, block.getSample (c, i) * factor);
            lowCut.process (block.getWritePointer (0), block.getWritePointer (1), block.getNumSamples(), 2);
            limiter.process (block);
        });
        host.processInBlocks (output, { 1024 });
        EXPECT_TRUE (identical (output, expected));
        EXPECT_EQ (host.processor.limiter.gainReductionDb.load(), limiter.gainReductionDb.load());
    }
}

TEST (BlockDriver, ReportsTheChainsLatencyForEachSampleRate)
{
    // The limiter's look-ahead (rounded up) and the low cut's delay (rounded to nearest) are 5 ms each; the
    // true-peak guard adds its oversampler's latency and a 2 ms ramp.
    PreparedProcessor host (48000.0, 512);
    struct Row
    {
        double rate;
        int lookAhead;
        int lowCutDelay;
        int ramp;
    };
    const Row rows[] = {
        { 44100.0, 221, 221, 89 }, { 48000.0, 240, 240, 96 }, { 96000.0, 480, 480, 192 }, { 22050.0, 111, 110, 45 }
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        host.processor.prepareToPlay (row.rate, 512);
        TruePeakGuard guard;
        guard.prepare (row.rate, 512);
        EXPECT_EQ (StageTestPeer::rampLength (guard), row.ramp);
        EXPECT_EQ (host.processor.getLatencySamples(), row.lookAhead + row.lowCutDelay + guard.getLatencySamples());
    }
}

TEST (BlockDriver, MetersRiseAtOnceAndFallWithATimeConstantOf210Milliseconds)
{
    struct Row
    {
        double rate;
        int block;
        float coefficient;
    };
    const Row rows[] = { { 44100.0, 512, 0.05379f }, { 48000.0, 512, 0.04953f }, { 48000.0, 64, 0.00633f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        PreparedProcessor host (row.rate, row.block);
        auto& input = host.processor.inputMeterDb;

        auto fullScale = makeBuffer (2, row.block, [] (int, int i) { return i == 3 ? -1.0f : 0.1f; });
        host.process (fullScale);
        EXPECT_EQ (input.load(), 0.0f);

        juce::AudioBuffer<float> silence (2, row.block);
        silence.clear();
        host.process (silence);
        EXPECT_NEAR (input.load() / -48.0f, row.coefficient, 5.0e-6f);
        const float afterOne = input.load();
        silence.clear();
        host.process (silence);
        EXPECT_NEAR ((input.load() - afterOne) / (-48.0f - afterOne), afterOne / -48.0f, 1.0e-6f);
    }

    PreparedProcessor host (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    auto full = makeBuffer (2, 512, [] (int, int) { return 1.0f; });
    host.process (full);
    host.process (silence);
    EXPECT_NEAR (host.processor.inputMeterDb.load(), -2.38f, 0.005f);
}

TEST (BlockDriver, MeterLevelsAreClampedAndNonFinitePeaksHandled)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* name;
        float sample;
        float expectedInputDb;
    };
    const Row rows[] = {
        { "+40 dBFS", 100.0f, 24.0f }, { "silence", 0.0f, -48.0f }, { "-60 dBFS", 0.001f, -48.0f },
        { "-6 dBFS", 0.5f, -6.0206f }, { "infinity", inf, 24.0f },  { "NaN", nan, -48.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        PreparedProcessor host (48000.0, 512);
        auto block = makeBuffer (2, 512, [&] (int, int) { return row.sample; });
        host.process (block);
        EXPECT_NEAR (host.processor.inputMeterDb.load(), row.expectedInputDb, 1.0e-3f);
        const float output = host.processor.outputMeterDb.load();
        EXPECT_TRUE (output >= -48.0f && output <= 24.0f) << output;
    }
}

TEST (BlockDriver, EmptyBlockChangesNothing)
{
    PreparedProcessor host (48000.0, 512, 2, 18.0f);
    auto loud = loudMaterial (512);
    host.process (loud);
    const float input = host.processor.inputMeterDb.load();
    const float output = host.processor.outputMeterDb.load();
    const float reduction = host.processor.limiter.gainReductionDb.load();

    juce::AudioBuffer<float> empty (2, 0);
    host.process (empty);
    EXPECT_EQ (host.processor.inputMeterDb.load(), input);
    EXPECT_EQ (host.processor.outputMeterDb.load(), output);
    EXPECT_EQ (host.processor.limiter.gainReductionDb.load(), reduction);
}

// A block longer than announced runs in chunks, and LIMITING still shows the deepest reduction of all of it.
TEST (BlockDriver, OversizedBlockMetersTheDeepestReductionOfTheWholeBlock)
{
    auto signal = makeBuffer (2, 8192, [] (int, int i) { return i < 300 ? 3.0f : 0.01f; });
    PreparedProcessor chunked (48000.0, 512, 2, 0.0f);
    auto oversized = copyOf (signal);
    chunked.process (oversized);

    PreparedProcessor whole (48000.0, 8192, 2, 0.0f);
    auto reference = copyOf (signal);
    whole.process (reference);
    EXPECT_TRUE (identical (oversized, reference));
    EXPECT_LT (whole.processor.limiter.gainReductionDb.load(), -6.0f);
    EXPECT_EQ (chunked.processor.limiter.gainReductionDb.load(), whole.processor.limiter.gainReductionDb.load());

    // The last 512 samples alone limit less deeply: what the meter would show if it covered the last chunk only.
    PreparedProcessor inBlocks (48000.0, 512, 2, 0.0f);
    auto blockwise = copyOf (signal);
    inBlocks.processInBlocks (blockwise, { 512 });
    EXPECT_GT (inBlocks.processor.limiter.gainReductionDb.load(), whole.processor.limiter.gainReductionDb.load() + 1.0f);
}

// A host that processes before preparing gets its audio back with the gain applied and nothing else run.
TEST (BlockDriver, BlockBeforePreparingPassesWithTheGainOnly)
{
    KorviAudioProcessor processor;
    korvi::test::setGainDb (processor, 6.0f);
    const auto input = makeNoise (2, 256, 0.1f, 12);
    auto output = copyOf (input);
    juce::MidiBuffer midi;
    processor.processBlock (output, midi);
    const float factor = std::pow (10.0f, 6.0f * 0.05f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i) * factor);
    EXPECT_NEAR (processor.outputMeterDb.load(), processor.inputMeterDb.load() + 6.0f, 1.0e-3f);
}

// Blocks of any size, including ones longer than the host announced, give the very same output.
TEST_P (BlockDriverOnEveryPath, OutputDoesNotDependOnHowTheSignalIsSplitIntoBlocks)
{
    const auto input = loudMaterial (24000);
    auto reference = copyOf (input);
    PreparedProcessor whole (48000.0, 24000, 2, 12.0f);
    whole.process (reference);

    const std::initializer_list<int> partitions[] = { { 1 }, { 7 }, { 64 }, { 512 }, { 100, 3, 512, 77 }, { 24000 } };
    for (const auto& partition : partitions)
    {
        SCOPED_TRACE (*partition.begin());
        PreparedProcessor host (48000.0, 512, 2, 12.0f);
        auto output = copyOf (input);
        host.processInBlocks (output, partition);
        EXPECT_TRUE (identical (output, reference));
    }
    EXPECT_LE (reference.getMagnitude (0, reference.getNumSamples()), kCeiling * 1.000005f);
}

TEST_P (BlockDriverOnEveryPath, MonoRunsTheChainOnTheOneChannel)
{
    PreparedProcessor mono (48000.0, 512, 1, 12.0f);
    PreparedProcessor stereo (48000.0, 512, 2, 12.0f);
    const auto material = loudMaterial (4096);
    juce::AudioBuffer<float> monoSignal (1, 4096), stereoSignal (2, 4096);
    monoSignal.copyFrom (0, 0, material, 0, 0, 4096);
    stereoSignal.copyFrom (0, 0, material, 0, 0, 4096);
    stereoSignal.copyFrom (1, 0, material, 0, 0, 4096);
    mono.processInBlocks (monoSignal, { 512 });
    stereo.processInBlocks (stereoSignal, { 512 });
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (monoSignal.getSample (0, i), stereoSignal.getSample (0, i)) << "sample " << i;
}

// Bursts of NaN, infinities and absurdly large finite samples (which a detector would square to infinity) are
// silence to the chain, on either channel or both, at any gain: the output stays finite and under the ceiling, and
// is exactly what silence in their place would have given.
TEST_P (BlockDriverOnEveryPath, NonFiniteAndAbsurdInputIsTreatedAsSilenceAndTheChainRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = { nan, inf, -inf, 1.0e20f, -1.0e30f, 3.0e38f, -std::numeric_limits<float>::max() };
    constexpr int kinds = (int) std::size (bad);
    for (float gainDb : { 0.0f, 24.0f })
    {
        SCOPED_TRACE (gainDb);
        const auto clean = loudMaterial (16384);
        auto faulty = copyOf (clean);
        auto expected = copyOf (clean);
        for (int burst = 0; burst < 5; ++burst)
            for (int i = 0; i < 40; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    if (burst % 3 != 2 && c != burst % 3) // left only, right only, both
                        continue;
                    const int position = 1000 + burst * 2900 + i * (c + 1);
                    faulty.setSample (c, position, bad[(burst + i) % kinds]);
                    expected.setSample (c, position, 0.0f);
                }

        PreparedProcessor faultyHost (48000.0, 512, 2, gainDb);
        PreparedProcessor cleanHost (48000.0, 512, 2, gainDb);
        faultyHost.processInBlocks (faulty, { 512 });
        cleanHost.processInBlocks (expected, { 512 });

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < faulty.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (faulty.getSample (c, i))) << "sample " << i;
        EXPECT_TRUE (identical (faulty, expected));
        EXPECT_LE (faulty.getMagnitude (0, faulty.getNumSamples()), kCeiling * 1.000005f);
    }
}

KORVI_ON_EVERY_PATH (BlockDriverOnEveryPath);
