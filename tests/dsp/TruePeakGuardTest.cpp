#include "TruePeakGuard.h"
#include "DspHelpers.h"
#include "InstructionPaths.h"
#include "ReferenceTruePeak.h"
#include "StageTestPeer.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using korvi::test::makeBuffer;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kLength = 12000;
constexpr float kCeiling = 0.984011106f; // -0.14 dBFS

// The guard's measurement, redone by a detector of its own: the true peak over both channels at every step.
std::vector<float> stepPeaks (const juce::AudioBuffer<float>& input)
{
    TruePeakDetector detector;
    detector.prepare (kRate, input.getNumSamples());
    std::vector<float> peaks ((size_t) input.getNumSamples(), 0.0f);
    detector.process (input.getArrayOfReadPointers(), input.getNumChannels(), input.getNumSamples(), peaks.data());
    return peaks;
}

// A quiet carrier (so that output / delayed input shows the gain everywhere) with narrow raised-cosine bumps
// on it, centred half-way between samples so that one step of the detector clearly holds each bump's peak.
// The bump heights are tuned until each peak stands above the ceiling by its given factor.
struct Bumps
{
    juce::AudioBuffer<float> signal;
    std::vector<int> peakSteps;
    std::vector<float> peaks;
};

Bumps bumpsAbove (int channels, const std::vector<float>& centres, const std::vector<float>& overshoots)
{
    Bumps result;
    std::vector<float> heights (centres.size(), 0.8f);
    for (int round = 0; round < 12; ++round)
    {
        result.signal = makeBuffer (channels, kLength, [&] (int, int i) {
            float value = 0.2f;
            for (size_t k = 0; k < centres.size(); ++k)
            {
                const float offset = ((float) i - centres[k]) / 5.0f;
                value += std::abs (offset) < 1.0f ? heights[k] * (0.5f + 0.5f * std::cos (3.1415927f * offset)) : 0.0f;
            }
            return value;
        });
        const auto peaks = stepPeaks (result.signal);
        result.peakSteps.clear();
        result.peaks.clear();
        for (size_t k = 0; k < centres.size(); ++k)
        {
            const auto from = peaks.begin() + (int) centres[k] + TruePeakDetector::kLatency - 8;
            const auto top = std::max_element (from, from + 16);
            result.peakSteps.push_back ((int) (top - peaks.begin()));
            result.peaks.push_back (*top);
            heights[k] *= kCeiling * overshoots[k] / *top;
        }
    }
    return result;
}

int stepsAboveCeiling (const juce::AudioBuffer<float>& signal)
{
    const auto peaks = stepPeaks (signal);
    return (int) std::count_if (peaks.begin(), peaks.end(), [] (float p) { return p > kCeiling; });
}

std::vector<float> gainsOf (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay)
{
    std::vector<float> gains ((size_t) kLength, 1.0f);
    for (int i = delay; i < kLength; ++i)
        gains[(size_t) i] = output.getSample (0, i) / input.getSample (0, i - delay);
    return gains;
}
} // namespace

// The detector looks 99 samples ahead at every rate, the ramp takes 2 ms and the gain holds 16 samples before a
// peak.
// The tests that run audio through the stage, once on every instruction path.
class TruePeakGuardOnEveryPath : public korvi::test::OnEveryPath
{
};

TEST (TruePeakGuard, RampIsTwoMillisecondsAndLatencyAddsTheDetectorsOwn)
{
    const std::tuple<double, int, int> rows[] = { { 44100.0, 89, 204 }, { 48000.0, 96, 211 }, { 96000.0, 192, 307 } };
    for (const auto& [rate, ramp, latency] : rows)
    {
        SCOPED_TRACE (rate);
        TruePeakGuard guard;
        guard.prepare (rate, 512);
        EXPECT_EQ (StageTestPeer::rampLength (guard), ramp);
        EXPECT_EQ (guard.getLatencySamples(), latency);
    }
}

TEST_P (TruePeakGuardOnEveryPath, SignalUnderTheCeilingComesOutExactlyAndDelayed)
{
    TruePeakGuard guard;
    guard.prepare (kRate, kLength);
    const auto input = makeBuffer (2, kLength, [] (int c, int i) {
        return 0.45f * std::sin ((float) i * 0.07f + (float) c) + 0.4f * std::sin ((float) i * 0.011f);
    });
    ASSERT_LT (korvi::test::ReferenceTruePeak().measure (input), 0.94406087); // -0.5 dBTP
    auto output = input;
    guard.process (output);
    const int delay = guard.getLatencySamples();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kLength; ++i)
            ASSERT_EQ (output.getSample (c, i), i < delay ? 0.0f : input.getSample (c, i - delay)) << "sample " << i;
    EXPECT_EQ (guard.getGainReductionDb(), 0.0f);
}

// One step above the ceiling: the gain falls along the raised cosine to ceiling / p, reaching it 16 samples before
// the sample that made the peak leaves, holds through the detector's latency, then releases with the fast
// coefficient.
TEST_P (TruePeakGuardOnEveryPath, SinglePeakIsRampedInHeldAndReleased)
{
    TruePeakGuard guard;
    guard.prepare (kRate, kLength);
    const int delay = guard.getLatencySamples();
    const int ramp = StageTestPeer::rampLength (guard);

    const auto bumps = bumpsAbove (1, { 1000.5f }, { 1.0004f });
    ASSERT_EQ (stepsAboveCeiling (bumps.signal), 1);
    const int peakStep = bumps.peakSteps[0];
    const float target = kCeiling / bumps.peaks[0];
    auto output = bumps.signal;
    guard.process (output);
    const auto gains = gainsOf (bumps.signal, output, delay);

    for (int m = delay; m < peakStep; ++m)
        ASSERT_EQ (gains[(size_t) m], 1.0f) << "sample " << m;
    for (int k = 0; k <= ramp; ++k)
    {
        const float window = 0.5f - 0.5f * std::cos (3.1415927f * (float) k / (float) ramp);
        ASSERT_FLOAT_EQ (gains[(size_t) (peakStep + k)], 1.0f + (target - 1.0f) * window) << "ramp step " << k;
    }
    for (int k = ramp + 1; k <= delay; ++k)
        ASSERT_FLOAT_EQ (gains[(size_t) (peakStep + k)], target) << "hold step " << k;
    // So the two samples around the peak, and the samples just before them, leave at the target.
    for (int m = 1000 + delay - TruePeakGuard::kHeldBeforePeak; m <= 1001 + delay; ++m)
        ASSERT_FLOAT_EQ (gains[(size_t) m], target) << "output sample " << m;
    const float fast = onePoleCoefficient (kRate, 12.0);
    for (int m = peakStep + delay + 1; m < peakStep + delay + 200; ++m)
        ASSERT_NEAR (gains[(size_t) m], fast * gains[(size_t) m - 1] + (1.0f - fast), 1.0e-6f) << "sample " << m;
    EXPECT_NEAR (guard.getGainReductionDb(), 20.0f * std::log10 (target), 1.0e-4f);
}

TEST_P (TruePeakGuardOnEveryPath, DeepReductionReleasesSlowlyUntilHalfADecibel)
{
    TruePeakGuard guard;
    guard.prepare (kRate, kLength);
    const int delay = guard.getLatencySamples();
    const auto input = bumpsAbove (1, { 1000.5f }, { 1.6f }).signal;
    auto output = input;
    guard.process (output);
    const auto gains = gainsOf (input, output, delay);

    // Once the last step above the ceiling has left the schedule, every rise is a release towards 1.
    const auto peaks = stepPeaks (input);
    int lastAbove = 0;
    for (int j = 0; j < kLength; ++j)
        if (peaks[(size_t) j] > kCeiling)
            lastAbove = j;
    const auto scheduleClear = (size_t) (lastAbove + delay);
    ASSERT_LT (gains[scheduleClear], 0.8f);

    const float slow = onePoleCoefficient (kRate, 35.0);
    const float fast = onePoleCoefficient (kRate, 12.0);
    int slowSteps = 0, fastSteps = 0;
    for (size_t m = scheduleClear + 1; m < gains.size() && gains[m] < 0.9999f; ++m)
    {
        const bool below = gains[m - 1] < 0.94406086f;
        const float c = below ? slow : fast;
        ASSERT_NEAR (gains[m], c * gains[m - 1] + (1.0f - c), 2.0e-6f) << "sample " << m;
        ++(below ? slowSteps : fastSteps);
    }
    EXPECT_GT (slowSteps, 100);
    EXPECT_GT (fastSteps, 100);
}

// Within the latency of a full ramp, a second peak up to 0.05 dB deeper writes no ramp of its own, only its
// hold from the moment the peak leaves; a deeper one writes a full ramp, which never raises a slot.
TEST_P (TruePeakGuardOnEveryPath, NewFullRampOnlyWhenMoreThanAFiftiethOfADecibelDeeper)
{
    struct Row
    {
        const char* name;
        float secondDeeperDb;
        bool fullRamp;
    };
    const Row rows[] = { { "0.03 dB deeper", 0.03f, false }, { "0.1 dB deeper", 0.1f, true } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TruePeakGuard guard;
        guard.prepare (kRate, kLength);
        const int delay = guard.getLatencySamples();
        const int ramp = StageTestPeer::rampLength (guard);

        const float second = 1.002f * std::pow (10.0f, row.secondDeeperDb / 20.0f);
        const auto bumps = bumpsAbove (1, { 1000.5f, 1040.5f }, { 1.002f, second });
        ASSERT_EQ (stepsAboveCeiling (bumps.signal), 2);
        const float t1 = kCeiling / bumps.peaks[0];
        const float t2 = kCeiling / bumps.peaks[1];
        const int gap = bumps.peakSteps[1] - bumps.peakSteps[0];
        ASSERT_TRUE (gap > 0 && gap <= delay);

        auto output = bumps.signal;
        guard.process (output);
        const auto gains = gainsOf (bumps.signal, output, delay);
        const auto window = [&] (int j) { return 0.5f - 0.5f * std::cos (3.1415927f * (float) j / (float) ramp); };
        for (int k = 0; k < ramp && k <= delay - gap; ++k)
        {
            float expected = k + gap <= ramp ? 1.0f + (t1 - 1.0f) * window (k + gap) : t1;
            if (row.fullRamp)
                expected = std::min (expected, 1.0f + (t2 - 1.0f) * window (k));
            ASSERT_FLOAT_EQ (gains[(size_t) (bumps.peakSteps[1] + k)], expected)
                << "step " << k << " after the second peak";
        }
        for (int k = ramp; k <= delay; ++k)
            ASSERT_FLOAT_EQ (gains[(size_t) (bumps.peakSteps[1] + k)], t2) << "hold step " << k << " of the second peak";
    }
}

TEST_P (TruePeakGuardOnEveryPath, MonoMeasuresDelaysAndScalesChannelZeroOnly)
{
    TruePeakGuard mono, stereo;
    mono.prepare (kRate, kLength);
    stereo.prepare (kRate, kLength);
    auto monoSignal = bumpsAbove (1, { 1000.5f }, { 1.3f }).signal;
    auto stereoSignal = bumpsAbove (2, { 1000.5f }, { 1.3f }).signal;
    mono.process (monoSignal);
    stereo.process (stereoSignal);
    for (int i = 0; i < kLength; ++i)
    {
        ASSERT_EQ (monoSignal.getSample (0, i), stereoSignal.getSample (0, i)) << "sample " << i;
        ASSERT_EQ (stereoSignal.getSample (1, i), stereoSignal.getSample (0, i)) << "sample " << i;
    }
    EXPECT_LT (mono.getGainReductionDb(), 0.0f);
    EXPECT_EQ (mono.getGainReductionDb(), stereo.getGainReductionDb());
}

TEST_P (TruePeakGuardOnEveryPath, EmptyBlockChangesNothingAndReductionStaysInRange)
{
    TruePeakGuard guard;
    guard.prepare (kRate, kLength);
    auto loud = makeBuffer (2, kLength, [] (int, int i) { return (i % 2 ? 1.0f : -1.0f) * 500.0f; });
    guard.process (loud);
    EXPECT_EQ (guard.getGainReductionDb(), -48.0f);
    juce::AudioBuffer<float> empty (2, 0);
    guard.process (empty);
    EXPECT_EQ (guard.getGainReductionDb(), -48.0f);
    guard.reset();
    EXPECT_EQ (guard.getGainReductionDb(), 0.0f);
}

KORVI_ON_EVERY_PATH (TruePeakGuardOnEveryPath);
