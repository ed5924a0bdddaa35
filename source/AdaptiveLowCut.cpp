#include "AdaptiveLowCut.h"

#include "DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

constexpr float kHighPassHz = 30.0f;
// The two stages of a fourth-order Butterworth: 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)).
constexpr float kHighPassQ[2] { 0.5411961f, 1.306563f };
constexpr float kNarrowQ = 6.0f;
constexpr float kWideQ = 0.8f;

float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }

// The complementary form of a one-pole step: state follows value with coefficient k = 1 - c.
void follow (float& state, float value, float coefficient)
{
    state = settled (state + coefficient * (value - state), state, value);
}
}

void AdaptiveLowCut::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    const double fiveMs = sampleRate * 5.0 / 1000.0;
    delaySamples = static_cast<int> (std::lround (fiveMs));

    envelopeCoeff = 1.0f - onePoleCoefficient (sampleRate, 12.0);
    gainCoeff = 1.0f - std::exp (-1.0f / static_cast<float> (fiveMs));
    meanSquareCoeff = 1.0f - onePoleCoefficient (sampleRate, 50.0);

    for (int ch = 0; ch < 2; ++ch)
    {
        delayLines[ch].assign ((size_t) delaySamples, 0.0f);
        narrowDelayLines[ch].assign ((size_t) (delaySamples * kNumBands), 0.0f);
        for (int stage = 0; stage < 2; ++stage)
            highPass[ch][stage].coefficients = Coefficients::makeHighPass (sampleRate, kHighPassHz, kHighPassQ[stage]);
        for (int b = 0; b < kNumBands; ++b)
        {
            narrowBands[ch][b].coefficients = Coefficients::makeBandPass (sampleRate, kCentres[(size_t) b], kNarrowQ);
            wideBands[ch][b].coefficients = Coefficients::makeBandPass (sampleRate, kCentres[(size_t) b], kWideQ);
        }
    }

    reset();
}

void AdaptiveLowCut::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto& stage : highPass[ch])
            stage.reset();
        for (int b = 0; b < kNumBands; ++b)
        {
            narrowBands[ch][b].reset();
            wideBands[ch][b].reset();
            narrowEnvelope[ch][b] = 0.0f;
            wideEnvelope[ch][b] = 0.0f;
        }
        std::fill (delayLines[ch].begin(), delayLines[ch].end(), 0.0f);
        std::fill (narrowDelayLines[ch].begin(), narrowDelayLines[ch].end(), 0.0f);
        meanSquare[ch] = 0.0f;
    }
    writeIndex = 0;
    bandGain.fill (1.0f);
}

// The gain band b should have for the newest sample: a resonance that dominates the signal is cut as far as its
// limit, but only while cutting it would lower this sample's peak.
float AdaptiveLowCut::bandTarget (int b, const float (&x)[2], const float (&narrow)[2][kNumBands], int channels) const
{
    float resonance = 0.0f, dominance = 0.0f, peakIn = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        resonance = std::max (resonance, clamp01 ((narrowEnvelope[ch][b] / (wideEnvelope[ch][b] + 1e-8f) - 0.72f) / 0.28f));
        dominance = std::max (dominance, clamp01 (2.0f * narrowEnvelope[ch][b] / (std::sqrt (meanSquare[ch] + 1e-12f) + 1e-8f)));
        peakIn = std::max (peakIn, std::abs (x[ch]));
    }
    const float trialGain = -(kBandMaxReduction[(size_t) b] * resonance) * dominance;

    float peakOut = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peakOut = std::max (peakOut, std::abs (x[ch] + trialGain * narrow[ch][b]));
    const float benefit = clamp01 (8.0f * clamp01 ((peakIn - peakOut) / (peakIn + 1e-8f)));
    return 1.0f + trialGain * benefit;
}

void AdaptiveLowCut::process (float* left, float* right, int numSamples, int numChannels)
{
    if (numSamples < 1 || delaySamples < 1)
        return;
    const int channels = std::clamp (numChannels, 1, 2);
    float* const io[2] = { left, right };

    for (int i = 0; i < numSamples; ++i)
    {
        float x[2] {}, delayed[2] {};
        float narrow[2][kNumBands] {}, delayedNarrow[2][kNumBands] {};
        const int slot = writeIndex;

        for (int ch = 0; ch < channels; ++ch)
        {
            x[ch] = highPass[ch][1].processSample (highPass[ch][0].processSample (io[ch][i]));
            delayed[ch] = delayLines[ch][(size_t) slot];
            delayLines[ch][(size_t) slot] = x[ch];

            follow (meanSquare[ch], x[ch] * x[ch], meanSquareCoeff);
            float* narrowSlot = narrowDelayLines[ch].data() + slot * kNumBands;
            for (int b = 0; b < kNumBands; ++b)
            {
                narrow[ch][b] = narrowBands[ch][b].processSample (x[ch]);
                const float wide = wideBands[ch][b].processSample (x[ch]);
                follow (narrowEnvelope[ch][b], std::abs (narrow[ch][b]), envelopeCoeff);
                follow (wideEnvelope[ch][b], std::abs (wide), envelopeCoeff);
                delayedNarrow[ch][b] = narrowSlot[b];
                narrowSlot[b] = narrow[ch][b];
            }
        }
        writeIndex = (writeIndex + 1) % delaySamples;

        for (int b = 0; b < kNumBands; ++b)
        {
            follow (bandGain[(size_t) b], bandTarget (b, x, narrow, channels), gainCoeff);
            const float depth = 1.0f - bandGain[(size_t) b];
            for (int ch = 0; ch < channels; ++ch)
                delayed[ch] -= depth * delayedNarrow[ch][b];
        }

        for (int ch = 0; ch < channels; ++ch)
            io[ch][i] = delayed[ch];
    }
}
