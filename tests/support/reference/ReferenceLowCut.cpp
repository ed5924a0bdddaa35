/*
 * The adaptive low cut, run one frame at a time. Each input sample is high-passed through two
 * cascaded biquads, stored in a delay of delaySamples, and analysed by five narrow and five wide
 * band-passes per channel. For each band, a resonance measure (narrow envelope over wide envelope)
 * and a dominance measure (narrow envelope against the channel's RMS) set a trial cut. That cut is
 * kept only as far as subtracting it lowers the current peak. The smoothed band gain then
 * subtracts the delayed narrow-band output from the delayed sample, so each cut removes that
 * sample's own band content while the decision looks delaySamples ahead.
 */
#include "ReferenceLowCut.h"

#include "AdaptiveLowCut.h"
#include "DspHelpers.h"
#include "ReferenceFrames.h"

#include <algorithm>
#include <cmath>

namespace korvi::reference
{
namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }
} // namespace

void LowCut::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double fiveMs = sampleRate * 5.0 / 1000.0;
    // The delay rounds 5 ms to the nearest sample: 220.5 at 44100 Hz gives 221, and 48000 Hz gives
    // 240.
    delaySamples = static_cast<int> (std::lround (fiveMs));
    // These are held as 1 minus the one-pole coefficient, the form passed to follow; the limiter
    // and shaver pass the coefficient itself to stepTowards.
    envelopeCoeff = 1.0f - onePoleCoefficient (sampleRate, 12.0);
    gainCoeff = 1.0f - std::exp (-1.0f / static_cast<float> (fiveMs));
    meanSquareCoeff = 1.0f - onePoleCoefficient (sampleRate, 50.0);

    for (int ch = 0; ch < 2; ++ch)
    {
        // The slots start at zero, so the first delaySamples outputs are silence.
        delayLines[ch].assign ((size_t) delaySamples, 0.0f);
        narrowDelayLines[ch].assign ((size_t) delaySamples, {});
        for (int stage = 0; stage < 2; ++stage)
            highPass[ch][stage].coefficients = Coefficients::makeHighPass (sampleRate, AdaptiveLowCut::kHighPassHz,
                                                                           AdaptiveLowCut::kHighPassQ[stage]);
        for (int b = 0; b < kNumBands; ++b)
        {
            const float centre = AdaptiveLowCut::kCentres[(size_t) b];
            narrowBands[ch][b].coefficients = Coefficients::makeBandPass (sampleRate, centre, AdaptiveLowCut::kNarrowQ);
            wideBands[ch][b].coefficients = Coefficients::makeBandPass (sampleRate, centre, AdaptiveLowCut::kWideQ);
        }
    }
    reset();
}

void LowCut::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto& stage : highPass[ch])
            stage.reset();
        for (int b = 0; b < kNumBands; ++b)
        {
            narrowBands[ch][b].reset();
            wideBands[ch][b].reset();
            narrowEnvelope[ch][b] = wideEnvelope[ch][b] = 0.0f;
        }
        std::fill (delayLines[ch].begin(), delayLines[ch].end(), 0.0f);
        std::fill (narrowDelayLines[ch].begin(), narrowDelayLines[ch].end(), std::array<float, kNumBands> {});
        meanSquare[ch] = 0.0f;
    }
    writeIndex = 0;
    // Band gains restart at 1, meaning no cut.
    std::fill (std::begin (bandGain), std::end (bandGain), 1.0f);
}

void LowCut::process (float* left, float* right, int numSamples, int numChannels)
{
    // 1. Read, and 6. write, around the steps of each sample.
    float* const io[2] = { left, right };
    // processFrames handles the mono case: with one channel the right pointer is not touched.
    processFrames (io, numChannels, numSamples, [this] (float (&x)[2], int n) { processSample (x, n); });
}

// Takes the newest input sample in x and leaves there the output sample, the high-passed input of delaySamples
// samples earlier less the cuts.
void LowCut::processSample (float (&x)[2], int channels)
{
    float delayed[2] {}, narrow[2][kNumBands] {}, delayedNarrow[2][kNumBands] {};
    for (int ch = 0; ch < channels; ++ch)
    {
        // 2. High-pass.
        x[ch] = highPass[ch][1].processSample (highPass[ch][0].processSample (x[ch]));
        // 3. Delay.
        delayed[ch] = delayLines[ch][(size_t) writeIndex];
        // The slot is read before it is overwritten, so delayed holds the sample from delaySamples
        // frames ago.
        delayLines[ch][(size_t) writeIndex] = x[ch];
        // 4. Analysis.
        follow (meanSquare[ch], x[ch] * x[ch], meanSquareCoeff);
        // The narrow-band outputs use the same write index, so they stay aligned sample for sample
        // with the audio delay.
        auto& narrowSlot = narrowDelayLines[ch][(size_t) writeIndex];
        for (int b = 0; b < kNumBands; ++b)
        {
            narrow[ch][b] = narrowBands[ch][b].processSample (x[ch]);
            const float wide = wideBands[ch][b].processSample (x[ch]);
            follow (narrowEnvelope[ch][b], std::abs (narrow[ch][b]), envelopeCoeff);
            follow (wideEnvelope[ch][b], std::abs (wide), envelopeCoeff);
            delayedNarrow[ch][b] = narrowSlot[(size_t) b];
            narrowSlot[(size_t) b] = narrow[ch][b];
        }
    }
    // The index advances once per frame, after both channels, because the channels share it.
    writeIndex = (writeIndex + 1) % delaySamples;

    // 5. Band decisions.
    for (int b = 0; b < kNumBands; ++b)
    {
        float resonance = 0.0f, dominance = 0.0f, peakIn = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
        {
            // The ratio is near 1 when the narrow band holds all of the wide band's energy; 1e-8
            // keeps silence finite.
            const float ratio = narrowEnvelope[ch][b] / (wideEnvelope[ch][b] + 1e-8f);
            resonance = std::max (resonance,
                                  clamp01 ((ratio - AdaptiveLowCut::kResonanceOnset) / AdaptiveLowCut::kResonanceSpan));
            // Dominance is twice the narrow envelope over the channel RMS, so a band envelope at
            // half the RMS or more counts in full.
            dominance = std::max (
                dominance, clamp01 (2.0f * narrowEnvelope[ch][b] / (std::sqrt (meanSquare[ch] + 1e-12f) + 1e-8f)));
            // peakIn is the peak of the current high-passed input over the channels, the same for
            // every band.
            peakIn = std::max (peakIn, std::abs (x[ch]));
        }
        const float trialGain = -(AdaptiveLowCut::kBandMaxReduction[(size_t) b] * resonance) * dominance;
        float peakOut = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            peakOut = std::max (peakOut, std::abs (x[ch] + trialGain * narrow[ch][b]));
        // A cut that lowers the peak by 5% gives a benefit of 0.4, and 12.5% or more gives 1; a
        // cut that raises the peak gives 0, so the target stays 1.
        const float benefit = clamp01 (8.0f * clamp01 ((peakIn - peakOut) / (peakIn + 1e-8f)));
        const float target = 1.0f + trialGain * benefit;

        follow (bandGain[b], target, gainCoeff);
        // Depth comes from the smoothed gain, so it can lag the target and keep cutting after the
        // target returns to 1.
        const float depth = 1.0f - bandGain[b];
        for (int ch = 0; ch < channels; ++ch)
            delayed[ch] -= depth * delayedNarrow[ch][b];
    }
    // x[1] is written even in mono; processFrames ignores it with one channel.
    x[0] = delayed[0];
    x[1] = delayed[1];
}
} // namespace korvi::reference
