#include "AdaptiveLowCut.h"

#include "BandPassLanes.h"
#include "DspHelpers.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

// Eight samples are known to ring nowhere while every narrow envelope lies under this share of its wide one: the
// quotient, rounded, then stays under the resonance onset, which the margin must keep true.
constexpr float kRingsNowhereBelow = 0.71f;
static_assert (kRingsNowhereBelow * 1.001f < AdaptiveLowCut::kResonanceOnset);

template <class Ops>
KORVI_ALWAYS_INLINE Lanes clamp01 (Lanes v)
{
    return Ops::clamp (v, splat (0.0f), splat (1.0f));
}

// The framework's normalised coefficients: b0, b1, b2, a1, a2.
void copyCoefficients (const Coefficients& from, float* b0, float* b1, float* b2, float* a1, float* a2)
{
    const float* raw = from.getRawCoefficients();
    *b0 = raw[0];
    *b1 = raw[1];
    *b2 = raw[2];
    *a1 = raw[3];
    *a2 = raw[4];
}
} // namespace

void AdaptiveLowCut::prepare (double newSampleRate, int)
{
    processOnPath = Dispatch::entry<Kernel> (InstructionSet::active());
    sampleRate = newSampleRate;
    const double fiveMs = sampleRate * 5.0 / 1000.0;
    delaySamples = static_cast<int> (std::lround (fiveMs));

    envelopeCoeff = 1.0f - onePoleCoefficient (sampleRate, 12.0);
    gainCoeff = 1.0f - std::exp (-1.0f / static_cast<float> (fiveMs));
    meanSquareCoeff = 1.0f - onePoleCoefficient (sampleRate, 50.0);

    for (int ch = 0; ch < 2; ++ch)
    {
        delayLines[ch].assign ((size_t) delaySamples, 0.0f);
        narrowDelayLines[ch].assign ((size_t) (delaySamples * kLanes), 0.0f);
    }
    for (int stage = 0; stage < 2; ++stage)
    {
        const auto coefficients = Coefficients::makeHighPass (sampleRate, kHighPassHz, kHighPassQ[stage]);
        auto& h = highPass[stage];
        for (int ch = 0; ch < kLanes; ++ch)
            copyCoefficients (*coefficients, h.b0 + ch, h.b1 + ch, h.b2 + ch, h.a1 + ch, h.a2 + ch);
        jassert (h.b2[0] == h.b0[0]);
    }
    narrowBands = {};
    wideBands = {};
    for (int b = 0; b < kNumBands; ++b)
    {
        auto& n = narrowBands;
        copyCoefficients (*Coefficients::makeBandPass (sampleRate, kCentres[(size_t) b], kNarrowQ), n.b0 + b, n.b1 + b,
                          n.b2 + b, n.a1 + b, n.a2 + b);
        auto& w = wideBands;
        copyCoefficients (*Coefficients::makeBandPass (sampleRate, kCentres[(size_t) b], kWideQ), w.b0 + b, w.b1 + b,
                          w.b2 + b, w.a1 + b, w.a2 + b);
        jassert (w.b1[b] == 0.0f && w.b2[b] == -w.b0[b]);
        maxReduction[b] = kBandMaxReduction[(size_t) b];
    }

    reset();
}

void AdaptiveLowCut::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        banks[ch] = {};
        std::fill (delayLines[ch].begin(), delayLines[ch].end(), 0.0f);
        std::fill (narrowDelayLines[ch].begin(), narrowDelayLines[ch].end(), 0.0f);
    }
    highPassState[0] = highPassState[1] = {};
    std::fill (std::begin (meanSquare), std::end (meanSquare), 0.0f);
    writeIndex = 0;
    std::fill (std::begin (bandGain), std::end (bandGain), 1.0f);
}

void AdaptiveLowCut::loadState (LoopState& state) const
{
    for (int stage = 0; stage < 2; ++stage)
        state.highPass[stage] = { loadLanes (highPassState[stage].z1), loadLanes (highPassState[stage].z2) };
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& bank = banks[ch];
        state.banks[ch] = { { loadLanes (bank.narrow.z1), loadLanes (bank.narrow.z2) },
                            { loadLanes (bank.wide.z1), loadLanes (bank.wide.z2) },
                            loadLanes (bank.narrowEnvelope),
                            loadLanes (bank.wideEnvelope) };
    }
    state.meanSquares = loadLanes (meanSquare);
    state.bandGains = loadLanes (bandGain);
}

void AdaptiveLowCut::storeState (const LoopState& state)
{
    for (int stage = 0; stage < 2; ++stage)
    {
        storeLanes (highPassState[stage].z1, state.highPass[stage].z1);
        storeLanes (highPassState[stage].z2, state.highPass[stage].z2);
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& bank = banks[ch];
        storeLanes (bank.narrow.z1, state.banks[ch].narrow.z1);
        storeLanes (bank.narrow.z2, state.banks[ch].narrow.z2);
        storeLanes (bank.wide.z1, state.banks[ch].wide.z1);
        storeLanes (bank.wide.z2, state.banks[ch].wide.z2);
        storeLanes (bank.narrowEnvelope, state.banks[ch].narrowEnvelope);
        storeLanes (bank.wideEnvelope, state.banks[ch].wideEnvelope);
    }
    storeLanes (meanSquare, state.meanSquares);
    storeLanes (bandGain, state.bandGains);
}

// One step of every section, each on its lane of the input; returns their outputs.
Lanes AdaptiveLowCut::stepSections (const Sections& sections, SectionLanes& state, Lanes input)
{
    const Lanes y = loadLanes (sections.b0) * input + state.z1;
    state.z1 = loadLanes (sections.b1) * input - loadLanes (sections.a1) * y + state.z2;
    state.z2 = loadLanes (sections.b2) * input - loadLanes (sections.a2) * y;
    return y;
}

// A high-pass stage: b2 = b0, so b2 x is the b0 x already formed.
Lanes AdaptiveLowCut::stepHighPass (const Sections& sections, SectionLanes& state, Lanes input)
{
    const Lanes scaledInput = loadLanes (sections.b0) * input;
    const Lanes y = scaledInput + state.z1;
    state.z1 = loadLanes (sections.b1) * input - loadLanes (sections.a1) * y + state.z2;
    state.z2 = scaledInput - loadLanes (sections.a2) * y;
    return y;
}

// Whether no band rings in the eight samples from i: every narrow envelope lies so far under 0.72 times its wide
// one that their quotient stays under 0.72 after rounding, and the signal is finite. Each band's target is then
// exactly 1 (no resonance gives a trial gain of -0, which changes no peak), without a division.
template <class Ops, int Channels>
bool AdaptiveLowCut::ringsNowhere (int i) const
{
    LaneMask ringing {};
    for (int ch = 0; ch < Channels; ++ch)
    {
        for (int r = 0; r < kLanes; ++r)
            ringing |= ~Ops::less (stretch.narrowEnvelope[ch][i + r],
                                   (stretch.wideEnvelope[ch][i + r] + 1e-8f) * kRingsNowhereBelow);
        ringing |= ~Ops::lessOrEqual (absLanes (loadLanes (stretch.highPassed[ch] + i)),
                                      splat (std::numeric_limits<float>::max()));
    }
    return ! Ops::any (ringing);
}

// The gains each band should have for the eight samples from i of the stretch (lanes: the samples; one vector
// per band, lanes 5 to 7 at 1): a resonance that dominates the signal is cut as far as its limit, but only while
// cutting it would lower the sample's peak. Eight samples of one band per vector leave no lane idle, which
// matters most for the divisions.
template <class Ops, int Channels>
void AdaptiveLowCut::bandTargets (int i, Lanes (&targets)[kLanes]) const
{
    const Lanes zero = splat (0.0f);
    Lanes resonance[kNumBands], dominance[kNumBands];
    std::fill (std::begin (resonance), std::end (resonance), zero);
    std::fill (std::begin (dominance), std::end (dominance), zero);
    Lanes peakIn = zero;
    for (int ch = 0; ch < Channels; ++ch)
    {
        Lanes narrowEnvelope[kLanes], wideEnvelope[kLanes];
        transposeEight (eightRowsFrom (stretch.narrowEnvelope[ch] + i), narrowEnvelope);
        transposeEight (eightRowsFrom (stretch.wideEnvelope[ch] + i), wideEnvelope);
        const Lanes rms = loadLanes (stretch.rms[ch] + i);
        for (int b = 0; b < kNumBands; ++b)
        {
            resonance[b] = Ops::max (
                resonance[b],
                clamp01<Ops> ((narrowEnvelope[b] / (wideEnvelope[b] + 1e-8f) - kResonanceOnset) / kResonanceSpan));
            dominance[b] = Ops::max (dominance[b], clamp01<Ops> (2.0f * narrowEnvelope[b] / rms));
        }
        peakIn = Ops::max (peakIn, absLanes (loadLanes (stretch.highPassed[ch] + i)));
    }
    Lanes trialGain[kNumBands], peakOut[kNumBands];
    for (int b = 0; b < kNumBands; ++b)
    {
        trialGain[b] = -(maxReduction[b] * resonance[b]) * dominance[b];
        peakOut[b] = zero;
    }

    for (int ch = 0; ch < Channels; ++ch)
    {
        Lanes narrow[kLanes];
        transposeEight (eightRowsFrom (stretch.narrow[ch] + i), narrow);
        const Lanes highPassed = loadLanes (stretch.highPassed[ch] + i);
        for (int b = 0; b < kNumBands; ++b)
            peakOut[b] = Ops::max (peakOut[b], absLanes (highPassed + trialGain[b] * narrow[b]));
    }
    for (int b = 0; b < kNumBands; ++b)
    {
        const Lanes benefit = clamp01<Ops> (8.0f * clamp01<Ops> ((peakIn - peakOut[b]) / (peakIn + 1e-8f)));
        targets[b] = 1.0f + trialGain[b] * benefit;
    }
    for (int b = kNumBands; b < kLanes; ++b)
        targets[b] = splat (1.0f);
}

void AdaptiveLowCut::process (float* left, float* right, int numSamples, int numChannels)
{
    if (numSamples < 1 || delaySamples < 1)
        return;
    float* const io[2] = { left, right };
    const int channels = std::clamp (numChannels, 1, 2);
    processOnPath (*this, io, numSamples, channels);
}

template <class Ops>
struct AdaptiveLowCut::Kernel
{
    KORVI_ALWAYS_INLINE static void run (AdaptiveLowCut& stage, float* const (&io)[2], int numSamples, int channels)
    {
        if (channels > 1)
            stage.processSamples<Ops, 2> (io, numSamples);
        else
            stage.processSamples<Ops, 1> (io, numSamples);
    }
};

template <class Ops, int Channels>
void AdaptiveLowCut::processSamples (float* const (&io)[2], int numSamples)
{
    LoopState state;
    loadState (state);
    for (int start = 0; start < numSamples; start += kStretch)
    {
        const int count = std::min (kStretch, numSamples - start);
        float* const stretchIo[2] = { io[0] + start, Channels > 1 ? io[1] + start : nullptr };
        filterStretch<Ops, Channels> (stretchIo, count, state);
        cutStretch<Ops, Channels> (stretchIo, count, state);
        writeIndex = (writeIndex + count) % delaySamples;
    }
    storeState (state);
}

// Everything that depends on the input alone, sample by sample in one loop, so that the recursions of the
// high-pass and of the band-passes each go on while the others wait for results: the high-pass (lane by channel),
// its mean square and the audio's delay; each channel's narrow and wide band-passes (lanes: bands), their
// envelopes and the narrow outputs' delay. Then the signal's RMS, eight samples at a time.
template <class Ops, int Channels>
void AdaptiveLowCut::filterStretch (const float* const (&io)[2], int count, LoopState& state)
{
    const Lanes meanSquareStep = splat (meanSquareCoeff);
    const Lanes envelopeStep = splat (envelopeCoeff);
    int slot = writeIndex;
    for (int i = 0; i < count; ++i)
    {
        Lanes highPassed { io[0][i], Channels > 1 ? io[1][i] : 0.0f };
        for (int stage = 0; stage < 2; ++stage)
            highPassed = stepHighPass (highPass[stage], state.highPass[stage], highPassed);
        state.meanSquares = Ops::follow (state.meanSquares, highPassed * highPassed, meanSquareStep);
        for (int ch = 0; ch < Channels; ++ch)
        {
            stretch.highPassed[ch][i] = highPassed[ch];
            stretch.meanSquare[ch][i] = state.meanSquares[ch];
            stretch.delayed[ch][i] = delayLines[ch][(size_t) slot];
            delayLines[ch][(size_t) slot] = highPassed[ch];

            BankLanes& bank = state.banks[ch];
            const Lanes x = splat (highPassed[ch]);
            const Lanes narrow = stepSections (narrowBands, bank.narrow, x);
            // Only the wide outputs' magnitudes count, so they take the three-multiply step.
            const Lanes wide = stepBandPasses (bank.wide.z1, bank.wide.z2, loadLanes (wideBands.b0),
                                               loadLanes (wideBands.a1), loadLanes (wideBands.a2), x);
            bank.narrowEnvelope = Ops::follow (bank.narrowEnvelope, absLanes (narrow), envelopeStep);
            bank.wideEnvelope = Ops::follow (bank.wideEnvelope, absLanes (wide), envelopeStep);
            stretch.narrow[ch][i] = narrow;
            stretch.narrowEnvelope[ch][i] = bank.narrowEnvelope;
            stretch.wideEnvelope[ch][i] = bank.wideEnvelope;
            float* const narrowSlot = narrowDelayLines[ch].data() + slot * kLanes;
            stretch.delayedNarrow[ch][i] = loadLanes (narrowSlot);
            storeLanes (narrowSlot, narrow);
        }
        slot = slot + 1 == delaySamples ? 0 : slot + 1;
    }

    for (int ch = 0; ch < Channels; ++ch)
        for (int i = 0; i < count; i += kLanes)
            storeLanes (stretch.rms[ch] + i, Ops::sqrt (loadLanes (stretch.meanSquare[ch] + i) + 1e-12f) + 1e-8f);
}

// The cuts: each band's gain follows its target, and the delayed sample loses the delayed band content its
// cut takes away.
template <class Ops, int Channels>
void AdaptiveLowCut::cutStretch (float* const (&io)[2], int count, LoopState& state)
{
    const Lanes gainStep = splat (gainCoeff);
    const Lanes one = splat (1.0f);
    for (int i = 0; i < count; i += kLanes)
    {
        Lanes targetsBySample[kLanes];
        if (ringsNowhere<Ops, Channels> (i))
        {
            // Gains at rest that are asked to stay there do: each step gives exactly 1, so no cut.
            if (! Ops::any (~Ops::equal (state.bandGains, one)))
            {
                std::fill (stretch.depth + i, stretch.depth + i + kLanes, splat (0.0f));
                continue;
            }
            std::fill (std::begin (targetsBySample), std::end (targetsBySample), one);
        }
        else
        {
            Lanes targetsByBand[kLanes];
            bandTargets<Ops, Channels> (i, targetsByBand);
            transposeEight (targetsByBand, targetsBySample);
        }
        // Lanes: the bands.
        for (int r = 0; r < std::min (kLanes, count - i); ++r)
        {
            state.bandGains = Ops::follow (state.bandGains, targetsBySample[r], gainStep);
            stretch.depth[i + r] = 1.0f - state.bandGains;
        }
    }

    // Lanes: eight neighbouring samples. The cuts are taken away band after band, as one running difference.
    for (int ch = 0; ch < Channels; ++ch)
    {
        for (int i = 0; i < count; i += kLanes)
        {
            Lanes cuts[kLanes], bands[kLanes];
            for (int r = 0; r < kLanes; ++r)
                cuts[r] = stretch.depth[i + r] * stretch.delayedNarrow[ch][i + r];
            transposeEight (cuts, bands);
            Lanes output = loadLanes (stretch.delayed[ch] + i);
            for (int b = 0; b < kNumBands; ++b)
                output -= bands[b];
            storeLanes (stretch.output + i, output);
        }
        std::copy (stretch.output, stretch.output + count, io[ch]);
    }
}
