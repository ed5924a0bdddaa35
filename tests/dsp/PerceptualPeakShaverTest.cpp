/*
 * Tests the shaver's band layout through its static functions, then its processing once per
 * instruction path. Samples at or below -0.5 dBFS must pass bit for bit, and louder ones lose at
 * most 1.5 dB and keep their sign. A steady sine is left alone once 200 ms have passed, an
 * isolated spike's depth follows its stereo image, and the allowance recovers in silence. Each
 * processing test uses a freshly prepared shaver, so no allowance carries over between cases, and
 * hands the audio over through shave with an explicit channel count.
 */
#include "PerceptualPeakShaver.h"
#include "InstructionPaths.h"
#include "StageTestPeer.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using korvi::test::makeBuffer;
using korvi::test::makeRandom;

namespace
{
constexpr float kThreshold = 0.94406086f; // -0.5 dBFS

// The channel count is passed apart from the block, so a test can give fewer channels than the
// buffer holds, or none.
void shave (PerceptualPeakShaver& shaver, juce::AudioBuffer<float>& buffer, int numChannels)
{
    juce::dsp::AudioBlock<float> block (buffer);
    shaver.process (block, numChannels);
}

PerceptualPeakShaver preparedShaver (double rate = 48000.0)
{
    PerceptualPeakShaver shaver;
    shaver.prepare (rate, 1);
    return shaver;
}

// Transients over a bed of noise and tones, loud enough that the shaver works and the masking analysis
// holds it back at times.
juce::AudioBuffer<float> spikyMaterial (int channels, int samples, std::uint32_t seed)
{
    auto random = makeRandom (seed);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    // The bed peaks at 0.5, under the threshold. A spike falls on the first two of every 997
    // samples and on roughly one in 400 others (a uniform draw on -1..1 above 0.995), adding up to
    // ±2.5. The channels' tones differ by 0.003 radians per sample.
    return makeBuffer (channels, samples, [&] (int c, int i) {
        const float bed = 0.2f * unit (random) + 0.3f * std::sin ((float) i * (0.01f + 0.003f * (float) c));
        const bool spike = (i % 997) < 2 || unit (random) > 0.995f;
        return bed + (spike ? 2.5f * unit (random) : 0.0f);
    });
}
} // namespace

// The tests that run audio through the stage, once on every instruction path.
class PerceptualPeakShaverOnEveryPath : public korvi::test::OnEveryPath
{
};

TEST (PerceptualPeakShaver, SixteenErbBandsFromSixtyHertzToEighteenKilohertz)
{
    const float centres[] = { 99.9f,   197.2f,  323.1f,  486.4f,  697.8f,  971.9f,  1326.9f,  1787.0f,
                              2383.1f, 3155.4f, 4156.2f, 5452.9f, 7133.0f, 9309.9f, 12130.6f, 15785.4f };
    const auto layout = PerceptualPeakShaver::bandLayout (48000.0);
    for (int b = 0; b < PerceptualPeakShaver::kNumBands; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_NEAR (layout[(size_t) b].centreHz, centres[b], 0.06f);
        if (b > 0)
        {
            EXPECT_GT (layout[(size_t) b].q, layout[(size_t) b - 1].q);
        }
    }
    EXPECT_NEAR (layout.front().q, 1.41f, 0.01f);
    EXPECT_NEAR (layout.back().q, 4.57f, 0.01f);
    // The value equals 21.4 log10(1 + 0.00437 × 60): log10(1.2622) ≈ 0.10113, which times 21.4
    // gives ≈ 2.1641.
    EXPECT_NEAR (PerceptualPeakShaver::erbRate (60.0f), 2.1641428f, 1.0e-5f);

    // From 40 kHz up, the layout is the same as at 48 kHz; 0.45 × 40000 = 18000 Hz, where the
    // rate-bound top edge meets the 18 kHz one.
    for (double rate : { 40000.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto other = PerceptualPeakShaver::bandLayout (rate);
        for (int b = 0; b < PerceptualPeakShaver::kNumBands; ++b)
            EXPECT_EQ (other[(size_t) b].centreHz, layout[(size_t) b].centreHz);
    }

    // Below 40 kHz the bands end at 0.45 of the rate (9922.5 Hz at 22.05 kHz), always under Nyquist.
    const auto low = PerceptualPeakShaver::bandLayout (22050.0);
    EXPECT_LT (low.back().centreHz, 9922.5f);
    EXPECT_GT (low.back().centreHz, 8000.0f);
}

TEST_P (PerceptualPeakShaverOnEveryPath, ShavesOnlyAboveMinusHalfADecibelByAtMostOneAndAHalfKeepingTheSign)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto shaver = preparedShaver();
        const auto input = spikyMaterial (channels, 96000, 31);
        auto output = input;
        shave (shaver, output, channels);

        // 10^(-1.5/20) ≈ 0.8414, lowered by a millionth to absorb float rounding.
        const float floorGain = std::pow (10.0f, -1.5f / 20.0f) * (1.0f - 1.0e-6f);
        int shaved = 0;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const float x = input.getSample (c, i);
                const float y = output.getSample (c, i);
                // Quiet samples must come out bit-identical, so shaving a spike must never spill
                // onto its neighbours.
                if (std::abs (x) <= kThreshold)
                {
                    ASSERT_EQ (y, x) << "sample " << i;
                    continue;
                }
                ASSERT_LE (std::abs (y), std::abs (x)) << "sample " << i;
                ASSERT_GE (std::abs (y), std::abs (x) * floorGain) << "sample " << i;
                ASSERT_EQ (std::signbit (y), std::signbit (x)) << "sample " << i;
                shaved += y != x;
            }
        // Only samples that actually changed are counted, so this proves the shaver acted rather
        // than passing everything through.
        EXPECT_GT (shaved, 100);
        EXPECT_LT (StageTestPeer::allowance (shaver), 1.0f); // the masking analysis has held it back at some point
    }
}

TEST_P (PerceptualPeakShaverOnEveryPath, SteadySineIsNeverShapedHoweverLoud)
{
    for (float hz : { 20.0f, 100.0f, 1000.0f, 10000.0f })
    {
        SCOPED_TRACE (hz);
        auto shaver = preparedShaver();
        const float w = 2.0f * 3.1415927f * hz / 48000.0f;
        // An amplitude of 4 is about +12 dBFS, far above the threshold; only channel 0 is checked,
        // and only after the first 9600 samples, which is 200 ms at 48 kHz.
        const auto input = makeBuffer (2, 48000, [&] (int, int i) { return 4.0f * std::sin (w * (float) i); });
        auto output = input;
        shave (shaver, output, 2);
        for (int i = 9600; i < input.getNumSamples(); ++i) // after 200 ms
            ASSERT_EQ (output.getSample (0, i), input.getSample (0, i)) << "sample " << i;
    }
}

// A spike after silence scores fully: its depth is 1.5 dB times the allowance (1 after a reset) times the
// stereo factor, and at that size the floor gain decides the output.
TEST_P (PerceptualPeakShaverOnEveryPath, IsolatedSpikeIsShavedByTheDepthOfItsStereoImage)
{
    struct Row
    {
        const char* image;
        float left;
        float right;
        float factor;
    };
    const Row rows[] = { { "identical", 2.0f, 2.0f, 1.0f },
                         { "left only", 2.0f, 0.0f, 0.75f },
                         { "opposite", 2.0f, -2.0f, 0.5f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.image);
        auto shaver = preparedShaver();
        auto buffer = makeBuffer (2, 1000,
                                  [&] (int c, int i) { return i == 800 ? (c == 0 ? row.left : row.right) : 0.0f; });
        shave (shaver, buffer, 2);
        // 10^(-0.05 × factor × 1.5) is a cut of factor × 1.5 dB: 0.8414 for identical channels,
        // 0.8785 for left only, 0.9173 for opposite ones.
        const float gain = std::pow (10.0f, -0.05f * row.factor * 1.5f);
        EXPECT_FLOAT_EQ (buffer.getSample (0, 800), row.left * gain);
        EXPECT_FLOAT_EQ (buffer.getSample (1, 800), row.right * gain);
    }
}

TEST_P (PerceptualPeakShaverOnEveryPath, AllowanceRecoversInSilenceAndWithNoChannels)
{
    for (int silentChannels : { 2, 0 })
    {
        SCOPED_TRACE (silentChannels);
        auto shaver = preparedShaver();
        auto loud = spikyMaterial (2, 48000, 5);
        shave (shaver, loud, 2);
        // The loud run must have pulled the allowance down first, or the recovery below would
        // prove nothing.
        ASSERT_LT (StageTestPeer::allowance (shaver), 0.99f);

        // With a channel count of 0 the audio is not touched at all, however loud.
        auto after = silentChannels == 0 ? spikyMaterial (2, 96000, 6) : juce::AudioBuffer<float> (2, 96000);
        // clear() makes the two-channel case true silence.
        if (silentChannels != 0)
            after.clear();
        const auto before = after;
        shave (shaver, after, silentChannels);
        // Two seconds of silence, or of audio given with no channels, bring the allowance back to
        // within 0.001 of 1.
        EXPECT_GT (StageTestPeer::allowance (shaver), 0.999f);
        for (int i = 0; i < after.getNumSamples(); ++i)
            ASSERT_EQ (after.getSample (0, i), before.getSample (0, i));
    }
}

TEST_P (PerceptualPeakShaverOnEveryPath, TouchesOnlyTheChannelsItIsGiven)
{
    auto shaver = preparedShaver();
    auto buffer = spikyMaterial (3, 9600, 9);
    const auto original = buffer;
    shave (shaver, buffer, 1);
    int changed = 0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        changed += buffer.getSample (0, i) != original.getSample (0, i);
        ASSERT_EQ (buffer.getSample (1, i), original.getSample (1, i));
        ASSERT_EQ (buffer.getSample (2, i), original.getSample (2, i));
    }
    EXPECT_GT (changed, 0);

    // Even when told of three channels, the shaver leaves the third unchanged, so channel 2 is
    // never processed.
    auto threeChannels = original;
    auto again = preparedShaver();
    shave (again, threeChannels, 3);
    for (int i = 0; i < threeChannels.getNumSamples(); ++i)
        ASSERT_EQ (threeChannels.getSample (2, i), original.getSample (2, i));

    juce::AudioBuffer<float> empty (2, 0);
    shave (again, empty, 2); // nothing to do, nothing to crash on
}

KORVI_ON_EVERY_PATH (PerceptualPeakShaverOnEveryPath);
