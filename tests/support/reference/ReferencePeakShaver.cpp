/*
 * A per-sample transient shaver steered by a slower masking analysis. For each frame, process
 * scores how transient the sample is, from its crest against a running mean square and its
 * closeness to a decaying peak hold. Above the score threshold it soft-clips the sample, to a
 * depth set by the score, the stereo factor and the current allowance. The input and the change
 * made (the residue) are averaged over analysisInterval samples and passed to analyseMasking. That
 * function band-filters both, compares residue energy with a masking threshold from signal energy,
 * and moves allowance down quickly or up slowly, so shaving depends on how audible earlier shaving
 * was.
 */
#include "ReferencePeakShaver.h"

#include "DecibelMaths.h"
#include "DspHelpers.h"
#include "PerceptualPeakShaver.h"

#include <algorithm>
#include <cmath>

namespace korvi::reference
{
namespace
{
using Shaver = PerceptualPeakShaver;

float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }
} // namespace

void PeakShaver::prepare (double newSampleRate, int newAnalysisInterval)
{
    sampleRate = newSampleRate;
    // An interval below 2 means the masking analysis runs on every sample.
    analysisInterval = newAnalysisInterval < 2 ? 1 : newAnalysisInterval;
    detectorRate = sampleRate * analysisInterval;
    shaveThreshold = Shaver::kShaveThreshold;

    const auto layout = Shaver::bandLayout (sampleRate);
    for (int band = 0; band < kNumBands; ++band)
    {
        Shaver::Biquad design;
        Shaver::configureBandPass (design, sampleRate, layout[(size_t) band].centreHz, layout[(size_t) band].q);
        for (int c = 0; c < 2; ++c)
            signalBands[c][band] = residueBands[c][band] = { design.b0, design.b1, design.b2, design.a1, design.a2 };
    }

    signalAttack = onePoleCoefficient (sampleRate, 2.0);
    signalRelease = onePoleCoefficient (sampleRate, 80.0);
    residueAttack = onePoleCoefficient (sampleRate, 0.5);
    residueRelease = onePoleCoefficient (sampleRate, 50.0);
    meanSquareCoeff = onePoleCoefficient (detectorRate, 20.0);
    peakRelease = onePoleCoefficient (detectorRate, 35.0);
    // Allowance falls within about 2 ms but recovers over about 120 ms.
    allowanceFall = onePoleCoefficient (sampleRate, 2.0);
    allowanceRise = onePoleCoefficient (sampleRate, 120.0);

    reset();
}

void PeakShaver::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        for (int band = 0; band < kNumBands; ++band)
        {
            signalBands[c][band].z1 = signalBands[c][band].z2 = 0.0f;
            residueBands[c][band].z1 = residueBands[c][band].z2 = 0.0f;
            signalEnergy[c][band] = residueEnergy[c][band] = 0.0f;
        }
        meanSquare[c] = peakHold[c] = 0.0f;
    }
    // Allowance starts at 1, the full shaving depth.
    allowance = 1.0f;
}

// A soft knee above the threshold, but never lower than the floor gain allows.
float PeakShaver::shave (float x, float floorGain) const
{
    const float magnitude = std::abs (x);
    // Magnitudes at or below the threshold pass unchanged.
    if (magnitude <= shaveThreshold)
        return x;
    const float knee = 0.25f * shaveThreshold;
    // The curve leaves the threshold with slope 1 and approaches threshold plus knee (1.25 times
    // the threshold); at magnitude threshold + knee it gives threshold + 0.632 knee.
    float y = shaveThreshold + knee * (1.0f - std::exp (-(magnitude - shaveThreshold) / knee));
    // The knee never exceeds the input magnitude, so a floor gain of 1 returns x unchanged and
    // lower floors allow deeper shaving.
    y = std::max (y, floorGain * magnitude);
    return std::copysign (y, x);
}

void PeakShaver::process (float* const* samples, int numChannels, int numSamples)
{
    // With no channels, samples are still counted and the analysis still moves allowance towards
    // 1.
    const int processed = std::clamp (numChannels, 0, 2);
    // The counter and sums are local, so a partial interval at the end of a block is dropped and
    // each block starts a fresh interval.
    int counter = 0;
    float inputSum[2] {}, residueSum[2] {};
    for (int i = 0; i < numSamples; ++i)
    {
        const float x[2] = { processed > 0 ? samples[0][i] : 0.0f, processed > 1 ? samples[1][i] : 0.0f };
        float y[2] = { x[0], x[1] };
        if (processed > 0)
        {
            // 1, 2. The detector and the transient score.
            float transient = 0.0f;
            for (int c = 0; c < processed; ++c)
            {
                const float a = std::abs (x[c]);
                stepTowards (meanSquare[c], a * a, meanSquareCoeff);
                peakHold[c] = std::max (a, peakRelease * peakHold[c]);
                const float crest = a / (std::sqrt (meanSquare[c] + 1e-12f) + 1e-12f);
                const float proximity = a / (peakHold[c] + 1e-12f);
                const float score = clamp01 ((crest - 1.8f) / 2.2f) * clamp01 ((proximity - 0.72f) / 0.28f);
                transient = std::max (transient, std::max (score, 0.0f));
            }

            // 3. The stereo factor.
            float stereoFactor = 1.0f;
            if (processed > 1)
            {
                const float mid = (x[0] + x[1]) * 0.5f;
                const float side = (x[0] - x[1]) * 0.5f;
                // The factor is 1 for identical channels or silence and 0.5 for opposite channels,
                // so shaving is lighter on side-heavy frames.
                stereoFactor = 1.0f - 0.5f * side * side / (mid * mid + side * side + 1e-12f);
            }

            // 4. Shaping.
            if (transient > Shaver::kTransientScoreThreshold)
            {
                // For example, a score of 0.5 with allowance 1 and stereo factor 1 gives 1 dB, a
                // floor gain of about 0.891.
                const float depthDb = stereoFactor * ((transient + 0.5f) * allowance);
                // Depths of 100 dB or more set the floor to 0.
                const float floorGain = depthDb >= 100.0f ? 0.0f : DecibelMaths::tenToThe (-0.05f * depthDb);
                // With allowance at 0 the depth is 0 and the samples are left as they are.
                if (depthDb > 0.0f)
                    for (int c = 0; c < processed; ++c)
                        samples[c][i] = y[c] = shave (x[c], floorGain);
            }
        }

        // 5. The sums.
        for (int c = 0; c < processed; ++c)
        {
            inputSum[c] += x[c];
            // The residue is what shaving changed, zero for untouched samples.
            residueSum[c] += y[c] - x[c];
        }

        // 6. The masking analysis, once an interval is complete.
        if (++counter == analysisInterval)
        {
            const float count = static_cast<float> (counter);
            const float signal[2] = { inputSum[0] / count, inputSum[1] / count };
            const float residue[2] = { residueSum[0] / count, residueSum[1] / count };
            analyseMasking (signal, residue, processed);
            counter = 0;
            inputSum[0] = inputSum[1] = residueSum[0] = residueSum[1] = 0.0f;
        }
    }
}

void PeakShaver::analyseMasking (const float (&signal)[2], const float (&residue)[2], int numChannels)
{
    float target = 1.0f;
    if (numChannels >= 1)
    {
        // 1.
        float worstRatio = 0.0f, worstPeakiness = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            float largest = 0.0f, sum = 0.0f;
            for (int band = 0; band < kNumBands; ++band)
            {
                // The filters run once per interval, on the interval's averages.
                const float s = signalBands[c][band].process (signal[c]);
                const float r = residueBands[c][band].process (residue[c]);
                float& se = signalEnergy[c][band];
                float& re = residueEnergy[c][band];
                // Energy follows a rise with the attack coefficient and a fall with the release
                // coefficient.
                stepTowards (se, s * s, s * s > se ? signalAttack : signalRelease);
                stepTowards (re, r * r, r * r > re ? residueAttack : residueRelease);
                // The masking threshold is the signal energy scaled by kMaskingGain squared; 1e-10
                // keeps the ratio finite in silence.
                const float threshold = se * Shaver::kMaskingGain * Shaver::kMaskingGain + 1e-10f;
                worstRatio = std::max (worstRatio, re / threshold);
                largest = std::max (largest, se);
                sum += se;
            }
            // Peakiness is the largest band's share of the total signal energy, from 1/kNumBands
            // when the bands are equal up to 1 when one band holds everything.
            worstPeakiness = std::max (worstPeakiness, largest / (sum + 1e-12f));
        }
        // 2, 3.
        if (worstRatio > 1.0f)
            target = 1.0f / std::sqrt (worstRatio);
        if (worstPeakiness > Shaver::kPeakinessLimit)
            target *= std::clamp (1.0f - 1.5f * (worstPeakiness - Shaver::kPeakinessLimit), 0.35f, 1.0f);
    }
    // 5.
    stepTowards (allowance, target, target < allowance ? allowanceFall : allowanceRise);
    allowance = clamp01 (allowance);
}
} // namespace korvi::reference
