/*
 * Each case builds a programme, runs one copy through reference::Chain in a single call, and runs
 * the original through a PreparedProcessor in blocks cut from a size list. The two results are
 * then compared bit for bit. The tests are parameterised over instruction paths by OnEveryPath. A
 * third test pairs each fast stage with its own reference to show where a difference starts.
 */
#include "reference/ReferenceChain.h"
#include "AdaptiveLowCut.h"
#include "InstructionPaths.h"
#include "LookAheadLimiter.h"
#include "PerceptualPeakShaver.h"
#include "ProcessorHarness.h"
#include "TestProgrammes.h"
#include "TruePeakGuard.h"
#include "reference/ReferencePeakShaver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

// The processor's output equals the plain reference chain's, bit for bit, on every instruction path, at every
// rate, gain and channel count, and for any way of cutting the audio into blocks.
namespace
{
// One combination checked; programme is looked up by name in kProgrammes.
struct Case
{
    const char* programme;
    double rate;
    float gainDb;
    int channels;
};

using Programme = juce::AudioBuffer<float> (*) (double, int);
// Each programme returns stereo audio; programmeAudio keeps as many channels as the case asks for.
const std::vector<std::pair<const char*, Programme>> kProgrammes {
    { "white noise", korvi::test::whiteNoise },
    { "log sweep", korvi::test::logSweep },
    { "drums and bass", korvi::test::drumsAndBass },
};

// The Debug build under the sanitizers is slow: an excerpt is enough there.
#if KORVI_RELEASE_SUITE
constexpr double kSeconds = 1.0;
#else
// At 44.1 kHz this is 6615 samples.
constexpr double kSeconds = 0.15;
#endif

// Copies the first c.channels channels of the stereo programme. An unknown name records a failure
// and returns an empty buffer.
juce::AudioBuffer<float> programmeAudio (const Case& c)
{
    for (const auto& [name, make] : kProgrammes)
        if (std::string (name) == c.programme)
        {
            const int samples = (int) (c.rate * kSeconds);
            const auto stereo = make (c.rate, samples);
            juce::AudioBuffer<float> audio (c.channels, samples);
            for (int ch = 0; ch < c.channels; ++ch)
                audio.copyFrom (ch, 0, stereo, ch, 0, samples);
            return audio;
        }
    ADD_FAILURE() << "no programme " << c.programme;
    return {};
}

std::string describe (const Case& c)
{
    // The casts drop fractions, which is harmless here because every rate and gain used is a whole
    // number.
    return std::string (c.programme) + ", " + std::to_string ((int) c.rate) + " Hz, " + std::to_string ((int) c.gainDb)
        + " dB, " + std::to_string (c.channels) + " channel(s)";
}

// The first sample whose bits differ, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int& channel)
{
    // memcmp compares bit patterns, so -0 and +0 count as different and a NaN matches only a NaN
    // with the same bits. When nothing differs, channel is left equal to the channel count.
    for (channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (channel) + i, b.getReadPointer (channel) + i, sizeof (float)) != 0)
                return i;
    return -1;
}

void expectSameBits (const Case& c, const std::vector<int>& blockSizes)
{
    auto audio = programmeAudio (c);
    auto expected = audio;
    korvi::reference::Chain reference (c.rate, c.channels);
    reference.process (expected, c.gainDb);

    // Always prepared for 512 samples, so the 2048 and random size lists also feed blocks longer
    // than announced.
    korvi::test::PreparedProcessor host (c.rate, 512, c.channels, c.gainDb);
    // The latencies must match; otherwise the two outputs would be offset in time and no sample
    // comparison would mean anything.
    ASSERT_EQ (host.processor.getLatencySamples(), reference.getLatencySamples());
    int start = 0;
    // k walks the size list and then stays on its last entry. For example, { 7 } cuts the whole
    // programme into blocks of 7, and the 64 random sizes are used once before the last one
    // repeats.
    for (size_t k = 0; start < audio.getNumSamples(); k = std::min (k + 1, blockSizes.size() - 1))
    {
        // The final block is shortened to whatever remains.
        const int n = std::min (blockSizes[k], audio.getNumSamples() - start);
        // The block refers into audio at the current offset, so processing writes in place and
        // audio ends up holding the processor's output.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        host.process (block);
        start += n;
    }

    int channel = 0;
    const int at = firstDifference (audio, expected, channel);
    // The sample values are printed only when a difference exists; otherwise 0 is shown.
    EXPECT_EQ (at, -1) << "channel " << channel << ": " << (at >= 0 ? audio.getSample (channel, at) : 0.0f)
                       << " where the reference gives " << (at >= 0 ? expected.getSample (channel, at) : 0.0f);
}

// KORVI_ON_EVERY_PATH at the end instantiates this fixture once per instruction path.
class ReferenceChain : public korvi::test::OnEveryPath
{
};
} // namespace

// 3 programmes, 3 rates, 3 gains and 2 channel counts give 54 cases on each path.
TEST_P (ReferenceChain, EqualsTheProcessorInBlocksOf512)
{
    for (const auto& [programme, make] : kProgrammes)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (float gainDb : { 0.0f, 12.0f, 24.0f })
                for (int channels : { 1, 2 })
                {
                    const Case c { programme, rate, gainDb, channels };
                    SCOPED_TRACE (describe (c));
                    expectSameBits (c, { 512 });
                }
}

// Blocks of 1, 7 and 64 samples, larger than prepared, and of random sizes.
TEST_P (ReferenceChain, EqualsTheProcessorInAnyBlocks)
{
    // A fixed seed keeps the random block sizes the same from run to run.
    auto random = korvi::test::makeRandom (20261213);
    std::uniform_int_distribution<int> size (1, 1500);
    std::vector<int> randomSizes (64);
    for (auto& s : randomSizes)
        s = size (random);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& blockSizes : std::vector<std::vector<int>> { { 1 }, { 7 }, { 64 }, { 2048 }, randomSizes })
        {
            const Case c { "drums and bass", rate, 24.0f, 2 };
            // The first size identifies the list; for the random list it is just its first draw.
            SCOPED_TRACE (describe (c) + ", blocks from " + std::to_string (blockSizes.front()));
            expectSameBits (c, blockSizes);
        }
}

// Each stage alone against its own reference, so that a difference in the chain shows where it starts: drums and
// bass at 12 dB, 48 kHz stereo, in blocks of 512 samples.
TEST_P (ReferenceChain, EachStageEqualsItsReferenceAlone)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    using Run = std::function<void (juce::AudioBuffer<float>&)>;
    struct Stage
    {
        const char* name;
        Run fast;
        Run reference;
    };

    AdaptiveLowCut lowCut;
    korvi::reference::LowCut referenceLowCut;
    PerceptualPeakShaver shaver;
    korvi::reference::PeakShaver referenceShaver;
    LookAheadLimiter limiter;
    korvi::reference::Limiter referenceLimiter;
    TruePeakGuard guard;
    korvi::reference::TruePeakGuard referenceGuard;
    // The fast stages also take the block size; their references take only the rate.
    lowCut.prepare (rate, blockSize);
    referenceLowCut.prepare (rate);
    shaver.prepare (rate, 1);
    referenceShaver.prepare (rate, 1);
    limiter.prepare (rate, blockSize);
    referenceLimiter.prepare (rate);
    guard.prepare (rate, blockSize);
    referenceGuard.prepare (rate);

    const auto pointers = [] (juce::AudioBuffer<float>& b) { return b.getArrayOfWritePointers(); };
    const Stage stages[] {
        { "low cut",
          [&] (auto& b) { lowCut.process (b.getWritePointer (0), b.getWritePointer (1), b.getNumSamples(), 2); },
          [&] (auto& b) { referenceLowCut.process (b.getWritePointer (0), b.getWritePointer (1), b.getNumSamples(), 2); } },
        { "shaver",
          [&] (auto& b) {
              juce::dsp::AudioBlock<float> block (b);
              shaver.process (block, 2);
          },
          [&] (auto& b) { referenceShaver.process (pointers (b), 2, b.getNumSamples()); } },
        { "limiter with shaver and guard", [&] (auto& b) { limiter.process (b); },
          [&] (auto& b) { referenceLimiter.process (pointers (b), 2, b.getNumSamples()); } },
        { "true-peak guard", [&] (auto& b) { guard.process (b); },
          [&] (auto& b) { referenceGuard.process (pointers (b), 2, b.getNumSamples()); } },
    };

    for (const auto& stage : stages)
    {
        SCOPED_TRACE (stage.name);
        // Every stage gets a fresh copy of the same input rather than the previous stage's output,
        // so a mismatch belongs to that stage alone.
        auto audio = korvi::test::drumsAndBass (rate, (int) (rate * kSeconds));
        audio.applyGain (4.0f);
        auto expected = audio;
        // Both runs share one floating-point mode, so denormal handling cannot make them differ.
        juce::ScopedNoDenormals noDenormals;
        korvi::test::processInBlocks (expected, { blockSize }, stage.reference);
        korvi::test::processInBlocks (audio, { blockSize }, stage.fast);
        int channel = 0;
        const int at = firstDifference (audio, expected, channel);
        EXPECT_EQ (at, -1) << "channel " << channel;
    }
}

// Registers the fixture's tests on every instruction path.
KORVI_ON_EVERY_PATH (ReferenceChain);
