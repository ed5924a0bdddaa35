/*
 * Checks the adaptive low cut against exact expectations: its 5 ms latency at several rates, a
 * bit-exact match with a reference high-pass away from the low bands, where each band's gain
 * settles under a tone at its centre, the gain bounds under changing low tones, mono against
 * identical stereo, and silence and empty blocks. Band gains are read through StageTestPeer after
 * each block. The fixture's tests run once per instruction path, so every path must give the same
 * bits.
 */
#include "AdaptiveLowCut.h"
#include "InstructionPaths.h"
#include "StageTestPeer.h"

#include "TestSignals.h"
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>

using korvi::test::makeBuffer;
using korvi::test::makeNoise;

namespace
{
constexpr double kRate = 48000.0;

void run (AdaptiveLowCut& lowCut, juce::AudioBuffer<float>& buffer)
{
    // With one channel the second pointer repeats the first and the count is 1, so the stage gets
    // a valid pointer it must not write through.
    lowCut.process (buffer.getWritePointer (0), buffer.getWritePointer (buffer.getNumChannels() > 1 ? 1 : 0),
                    buffer.getNumSamples(), std::min (buffer.getNumChannels(), 2));
}

AdaptiveLowCut preparedLowCut (double rate = kRate)
{
    AdaptiveLowCut lowCut;
    lowCut.prepare (rate, 512);
    return lowCut;
}

// Phase in double precision, so that a long tone stays a pure tone.
juce::AudioBuffer<float> sine (int channels, int samples, float hz, float amplitude, int startAt = 0)
{
    // Radians per sample: 1000 Hz at 48 kHz gives 2π / 48, about 0.131.
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / kRate;
    return makeBuffer (channels, samples, [=] (int, int i) {
        // Samples before startAt stay zero and the phase counts from startAt, so the tone begins
        // at a zero crossing.
        return i < startAt ? 0.0f : amplitude * (float) std::sin (w * (double) (i - startAt));
    });
}
} // namespace

// The tests that run audio through the stage, once on every instruction path.
class AdaptiveLowCutOnEveryPath : public korvi::test::OnEveryPath
{
};

TEST (AdaptiveLowCut, DelayIsFiveMillisecondsRoundedToNearest)
{
    // 5 ms times the rate: 22050 gives 110.25, which becomes 110, and 44100 gives 220.5, which
    // becomes 221.
    const std::pair<double, int> rows[] = { { 22050.0, 110 }, { 44100.0, 221 }, { 48000.0, 240 }, { 96000.0, 480 } };
    for (const auto& [rate, expected] : rows)
    {
        SCOPED_TRACE (rate);
        EXPECT_EQ (preparedLowCut (rate).getLatencySamples(), expected);
    }
}

// Away from the low bands nothing is cut: the output is the 30 Hz fourth-order Butterworth high-pass of the
// input, delayed by 5 ms, to the last bit, whenever the tone starts.
TEST_P (AdaptiveLowCutOnEveryPath, KiloHertzSineIsOnlyHighPassedAndDelayed)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    // A second run whose tone starts partway through shows that the output does not depend on
    // where the tone begins.
    for (int startAt : { 0, 1234 })
    {
        SCOPED_TRACE (startAt);
        auto lowCut = preparedLowCut();
        const int delay = lowCut.getLatencySamples();
        const auto input = sine (2, 24000, 1000.0f, 0.8f, startAt);
        auto output = input;
        run (lowCut, output);

        // These two Q values are the sections of a fourth-order Butterworth, cascaded in this
        // order.
        juce::dsp::IIR::Filter<float> first (Coefficients::makeHighPass (kRate, 30.0f, 0.5411961f));
        juce::dsp::IIR::Filter<float> second (Coefficients::makeHighPass (kRate, 30.0f, 1.306563f));
        // The delay line starts empty, so the first latency's worth of output is exactly zero.
        for (int i = 0; i < delay; ++i)
            ASSERT_EQ (output.getSample (0, i), 0.0f);
        for (int i = 0; i + delay < input.getNumSamples(); ++i)
        {
            const float highPassed = second.processSample (first.processSample (input.getSample (0, i)));
            // ASSERT_EQ on floats means the stage must do the same float operations as this
            // cascade.
            ASSERT_EQ (output.getSample (0, i + delay), highPassed) << "sample " << i;
        }
        for (int b = 0; b < AdaptiveLowCut::kNumBands; ++b)
            EXPECT_EQ (StageTestPeer::bandGain (lowCut, b), 1.0f);
    }
}

// A tone at a band's centre is a resonance that dominates, so that band is cut to its limit (band 4 only to
// 1 - 0.08 * 0.64, since its limit lowers a peak by less than an eighth) and no other band moves. At 30 Hz the
// single-precision band-pass is a couple of degrees off zero phase at its centre, so near each zero crossing the
// trial sometimes finds no benefit and the gain ripples a little above its limit.
TEST_P (AdaptiveLowCutOnEveryPath, SineAtABandCentreSettlesThatBandAtItsLimit)
{
    struct Row
    {
        float settled;
        float tolerance;
    };
    // Band 4's 0.9488 is 1 - 0.08 * 0.64. The first row's wider tolerance allows for the ripple
    // described above.
    const Row rows[] = {
        { 0.55f, 0.03f }, { 0.68f, 2.0e-3f }, { 0.77f, 2.0e-3f }, { 0.85f, 2.0e-3f }, { 0.9488f, 2.0e-3f }
    };
    for (int band = 0; band < AdaptiveLowCut::kNumBands; ++band)
    {
        SCOPED_TRACE (AdaptiveLowCut::kCentres[(size_t) band]);
        auto lowCut = preparedLowCut();
        auto signal = sine (2, 3 * 48000, AdaptiveLowCut::kCentres[(size_t) band], 0.5f);
        int processed = 0;
        float lowest = 1.0f, sum = 0.0f;
        int settledSamples = 0;
        // In 48-sample blocks, the readings taken after 2 s (96000 samples) come from 1000 blocks,
        // ending at 144000.
        korvi::test::processInBlocks (signal, { 48 }, [&] (juce::AudioBuffer<float>& block) {
            run (lowCut, block);
            processed += block.getNumSamples();
            for (int other = 0; other < AdaptiveLowCut::kNumBands; ++other)
            {
                if (other != band)
                {
                    ASSERT_EQ (StageTestPeer::bandGain (lowCut, other), 1.0f) << "band " << other;
                }
            }
            if (processed > 2 * 48000)
            {
                lowest = std::min (lowest, StageTestPeer::bandGain (lowCut, band));
                sum += StageTestPeer::bandGain (lowCut, band);
                ++settledSamples;
            }
        });
        // The ripple only lifts the gain, so no reading may fall more than 1e-4 below the limit.
        EXPECT_GE (lowest, rows[band].settled - 1.0e-4f);
        EXPECT_NEAR (sum / (float) settledSamples, rows[band].settled, rows[band].tolerance);
    }
}

TEST_P (AdaptiveLowCutOnEveryPath, BandGainsStayWithinTheirLimits)
{
    auto lowCut = preparedLowCut();
    auto noise = makeNoise (2, 48000, 0.3f, 17);
    auto signal = makeBuffer (2, 48000, [&] (int c, int i) {
        float value = noise.getSample (c, i);
        for (int b = 0; b < AdaptiveLowCut::kNumBands; ++b)
            value += ((i / 4000 + b) % 3 == 0 ? 0.6f : 0.05f)
                * (float) std::sin (2.0 * juce::MathConstants<double>::pi * AdaptiveLowCut::kCentres[(size_t) b] * i
                                    / kRate);
        return value;
    });
    bool anyCut = false;
    // One-sample blocks let the bounds be checked after every sample.
    korvi::test::processInBlocks (signal, { 1 }, [&] (juce::AudioBuffer<float>& block) {
        run (lowCut, block);
        for (int b = 0; b < AdaptiveLowCut::kNumBands; ++b)
        {
            const float gain = StageTestPeer::bandGain (lowCut, b);
            ASSERT_LE (gain, 1.0f);
            ASSERT_GE (gain, 1.0f - AdaptiveLowCut::kBandMaxReduction[(size_t) b]);
            anyCut = anyCut || gain < 0.99f;
        }
    });
    // At least one band must really cut, so the bounds are not passed by a stage that does
    // nothing.
    EXPECT_TRUE (anyCut);
}

TEST_P (AdaptiveLowCutOnEveryPath, MonoLeavesTheRightChannelAloneAndIdenticalStereoMatchesIt)
{
    auto mono = preparedLowCut();
    auto stereo = preparedLowCut();
    const auto input = makeBuffer (2, 9600, [] (int, int i) {
        // 0.0072 rad per sample is about 55 Hz at 48 kHz, and 0.3 rad is about 2.3 kHz.
        return 0.7f * std::sin ((float) i * 0.0072f) + 0.2f * std::sin ((float) i * 0.3f);
    });
    // The value 123 fills the right channel as a sentinel: a one-channel call must leave it
    // untouched.
    std::vector<float> right (9600, 123.0f);
    auto monoOut = input;
    mono.process (monoOut.getWritePointer (0), right.data(), 9600, 1);
    auto stereoOut = input;
    stereo.process (stereoOut.getWritePointer (0), stereoOut.getWritePointer (1), 9600, 2);

    for (int i = 0; i < 9600; ++i)
    {
        ASSERT_EQ (right[(size_t) i], 123.0f);
        ASSERT_EQ (stereoOut.getSample (0, i), monoOut.getSample (0, i)) << "sample " << i;
        // Identical stereo channels must each equal the mono left channel bit for bit.
        ASSERT_EQ (stereoOut.getSample (1, i), monoOut.getSample (0, i)) << "sample " << i;
    }
}

TEST_P (AdaptiveLowCutOnEveryPath, SilenceAndEmptyBlocksChangeNothing)
{
    auto lowCut = preparedLowCut();
    juce::AudioBuffer<float> silence (2, 4800);
    silence.clear();
    run (lowCut, silence);
    EXPECT_EQ (silence.getMagnitude (0, 4800), 0.0f);
    for (int b = 0; b < AdaptiveLowCut::kNumBands; ++b)
        EXPECT_EQ (StageTestPeer::bandGain (lowCut, b), 1.0f);

    // Processing 1000, 0 and then 1000 samples must give the same bits as one 2000-sample call, so
    // an empty block changes no state.
    auto withEmpty = preparedLowCut();
    auto reference = preparedLowCut();
    auto a = sine (2, 2000, 55.0f, 0.6f);
    auto b = a;
    withEmpty.process (a.getWritePointer (0), a.getWritePointer (1), 1000, 2);
    withEmpty.process (a.getWritePointer (0, 1000), a.getWritePointer (1, 1000), 0, 2);
    withEmpty.process (a.getWritePointer (0, 1000), a.getWritePointer (1, 1000), 1000, 2);
    reference.process (b.getWritePointer (0), b.getWritePointer (1), 2000, 2);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i));
}

// The fixture's tests run once on every instruction path.
KORVI_ON_EVERY_PATH (AdaptiveLowCutOnEveryPath);
