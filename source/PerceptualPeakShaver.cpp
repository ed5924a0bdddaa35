#include "PerceptualPeakShaver.h"

#include "BandPassLanes.h"
#include "DecibelMaths.h"
#include "DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kLowestBandErb = 2.1641428f; // the ERB rate of 60 Hz
constexpr float kHighestBandHz = 18000.0f;
constexpr float kBandSpacing = 1.0f / PerceptualPeakShaver::kNumBands;

template <class Ops>
KORVI_ALWAYS_INLINE Lanes clamp01 (Lanes v)
{
    return Ops::clamp (v, splat (0.0f), splat (1.0f));
}

}

float PerceptualPeakShaver::erbRate (float hz) { return 21.4f * DecibelMaths::log10 (1.0f + 0.00437f * hz); }

float PerceptualPeakShaver::inverseErbRate (float erb) { return (DecibelMaths::tenToThe (erb / 21.4f) - 1.0f) / 0.00437f; }

void PerceptualPeakShaver::configureBandPass (Biquad& filter, double rate, float centreHz, float q)
{
    const float w0 = centreHz * 6.2831855f / static_cast<float> (rate);
    const float alpha = std::sin (w0) / (2.0f * q);
    const float a0 = 1.0f + alpha;
    filter.b0 = alpha / a0;
    filter.b1 = 0.0f;
    filter.b2 = -alpha / a0;
    filter.a1 = -2.0f * std::cos (w0) / a0;
    filter.a2 = (1.0f - alpha) / a0;
}

std::array<PerceptualPeakShaver::Band, PerceptualPeakShaver::kNumBands> PerceptualPeakShaver::bandLayout (double rate)
{
    std::array<Band, kNumBands> bands {};
    const float topHz = std::min (static_cast<float> (rate) * 0.45f, kHighestBandHz);
    const float highErb = erbRate (topHz);
    for (int band = 0; band < kNumBands; ++band)
    {
        const float erb = kLowestBandErb + ((float) band + 0.5f) * kBandSpacing * (highErb - kLowestBandErb);
        const float centre = inverseErbRate (erb);
        const float erbWidth = 24.7f * (1.0f + 0.00437f * centre);
        // Two ERBs wide, within limits that keep the filters well behaved at both ends of the range.
        bands[(size_t) band] = { centre, std::clamp (centre / (2.0f * erbWidth), 0.5f, 6.0f) };
    }
    return bands;
}

void PerceptualPeakShaver::prepare (double newSampleRate, int newAnalysisInterval)
{
    sampleRate = newSampleRate;
    analysisInterval = newAnalysisInterval < 2 ? 1 : newAnalysisInterval;
    detectorRate = sampleRate * analysisInterval;
    shaveThreshold = kShaveThreshold;

    processOnPath = Dispatch::entry<Kernel> (InstructionSet::active());

    // The signal and the residue run through the same band-passes.
    const auto layout = bandLayout (sampleRate);
    for (int band = 0; band < kNumBands; ++band)
    {
        Biquad filter;
        configureBandPass (filter, sampleRate, layout[(size_t) band].centreHz, layout[(size_t) band].q);
        jassert (filter.b1 == 0.0f && filter.b2 == -filter.b0);
        bands.b0[band] = filter.b0;
        bands.a1[band] = filter.a1;
        bands.a2[band] = filter.a2;
    }

    signalAttack = onePoleCoefficient (sampleRate, 2.0);
    signalRelease = onePoleCoefficient (sampleRate, 80.0);
    residueAttack = onePoleCoefficient (sampleRate, 0.5);
    residueRelease = onePoleCoefficient (sampleRate, 50.0);
    meanSquareCoeff = onePoleCoefficient (detectorRate, 20.0);
    peakRelease = onePoleCoefficient (detectorRate, 35.0);
    allowanceFall = onePoleCoefficient (sampleRate, 2.0);
    allowanceRise = onePoleCoefficient (sampleRate, 120.0);
    allowanceFallRest = 1.0f - allowanceFall;
    allowanceRiseRest = 1.0f - allowanceRise;

    reset();
}

void PerceptualPeakShaver::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        signalBanks[c] = {};
        residueBanks[c] = {};
        meanSquare[c] = 0.0f;
        peakHold[c] = 0.0f;
    }
    allowance = 1.0f;
}

// A soft knee above the threshold, but never lower than the floor gain allows.
float PerceptualPeakShaver::shave (float x, float floorGain) const
{
    const float magnitude = std::abs (x);
    if (magnitude <= shaveThreshold)
        return x;
    const float knee = 0.25f * shaveThreshold;
    float y = shaveThreshold + knee * (1.0f - std::exp (-(magnitude - shaveThreshold) / knee));
    y = std::max (y, floorGain * magnitude);
    return std::copysign (y, x);
}

void PerceptualPeakShaver::process (juce::dsp::AudioBlock<float>& block, int numChannels)
{
    const int numSamples = static_cast<int> (block.getNumSamples());
    const int channels = std::min (static_cast<int> (block.getNumChannels()), numChannels);
    const int processed = std::min (channels, 2);
    if (numSamples < 1)
        return;

    if (channels <= 0)
    {
        // Nothing to shave or analyse: every complete interval lets the allowance recover.
        for (int i = analysisInterval; i <= numSamples; i += analysisInterval)
            stepAllowance (1.0f);
        return;
    }

    float* const samples[2] = { block.getChannelPointer (0), processed > 1 ? block.getChannelPointer (1) : nullptr };
    processOnPath (*this, samples, processed, numSamples);
}

template <class Ops>
struct PerceptualPeakShaver::Kernel
{
    KORVI_ALWAYS_INLINE static void run (PerceptualPeakShaver& stage, float* const (&samples)[2], int processed,
                                         int numSamples)
    {
        if (processed > 1)
            stage.processSamples<Ops, 2> (samples, numSamples);
        else
            stage.processSamples<Ops, 1> (samples, numSamples);
    }
};

bool PerceptualPeakShaver::IntervalSums::add (float first, float second, int interval, float (&mean)[2])
{
    sums[0] += first;
    sums[1] += second;
    if (interval == 1)
    {
        // Every sample analysed on its own: the sums divided by a count of 1 are the sums themselves.
        mean[0] = sums[0];
        mean[1] = sums[1];
    }
    else if (++counter == interval)
    {
        const float count = static_cast<float> (counter);
        mean[0] = sums[0] / count;
        mean[1] = sums[1] / count;
        counter = 0;
    }
    else
    {
        return false;
    }
    sums[0] = sums[1] = 0.0f;
    return true;
}

template <class Ops, int Channels>
void PerceptualPeakShaver::processSamples (float* const (&samples)[2], int numSamples)
{
    Analysis analysis;
    loadAnalysis (analysis);
    IntervalSums programme, residue;
    for (int start = 0; start < numSamples; start += kStretch)
    {
        const int count = std::min (kStretch, numSamples - start);
        float* const stretchSamples[2] = { samples[0] + start, Channels > 1 ? samples[1] + start : nullptr };
        const int steps = followInput<Ops, Channels> (stretchSamples, count, programme, analysis);
        scoreTransients<Ops, Channels> (count);
        findPeakiness<Ops, Channels> (steps);
        shaveStretch<Ops, Channels> (stretchSamples, count, residue, analysis);
    }
    storeAnalysis (analysis);
}

// What depends on the input alone, sample by sample in one loop, so that the detector's recursions go on while
// the programme's band-passes wait for results and the other way round: the transient detector's mean square
// and peak hold, and for every analysis step the stretch completes, the programme's band energies and their
// masking thresholds. Returns the number of steps.
template <class Ops, int Channels>
int PerceptualPeakShaver::followInput (const float* const (&samples)[2], int count, IntervalSums& sums, Analysis& analysis)
{
    // The detector's mean square and peak hold, lane by channel.
    Lanes meanSquares { meanSquare[0], meanSquare[1] };
    Lanes hold { peakHold[0], peakHold[1] };
    const Lanes meanSquareStep = splat (meanSquareCoeff);
    const Lanes holdRelease = splat (peakRelease);
    for (int c = 0; c < Channels; ++c)
        std::copy (samples[c], samples[c] + count, stretch.input[c]);
    int steps = 0;
    for (int i = 0; i < count; ++i)
    {
        const Lanes x { samples[0][i], Channels > 1 ? samples[1][i] : 0.0f };
        const Lanes magnitude = absLanes (x);
        const Lanes power = magnitude * magnitude;
        meanSquares = Ops::stepTowards (meanSquares, power, meanSquareStep, 1.0f - meanSquareStep);
        hold = Ops::max (magnitude, holdRelease * hold);
        for (int c = 0; c < Channels; ++c)
        {
            stretch.meanSquare[c][i] = meanSquares[c];
            stretch.hold[c][i] = hold[c];
        }

        float mean[2];
        if (sums.add (x[0], x[1], analysisInterval, mean))
        {
            // Both channels' banks side by side.
            for (int c = 0; c < Channels; ++c)
                for (int g = 0; g < kGroups; ++g)
                {
                    const Lanes energy = stepGroup<Ops> (analysis.signal[c], g, analysis, splat (mean[c]),
                                                         analysis.signalFollow);
                    stretch.maskingDivisor[steps][c][g] = energy * kMaskingGain * kMaskingGain + 1e-10f;
                    stretch.bandEnergies[c][steps][g] = energy;
                }
            ++steps;
        }
    }
    for (int c = 0; c < Channels; ++c)
    {
        meanSquare[c] = meanSquares[c];
        peakHold[c] = hold[c];
    }
    return steps;
}

// The transient score and the stereo factor of every sample of the stretch. Lanes: eight neighbouring samples.
template <class Ops, int Channels>
void PerceptualPeakShaver::scoreTransients (int count)
{
    for (int i = 0; i < count; i += kLanes)
    {
        Lanes transient = splat (0.0f);
        for (int c = 0; c < Channels; ++c)
        {
            const Lanes magnitude = absLanes (loadLanes (stretch.input[c] + i));
            const Lanes crest = magnitude / (Ops::sqrt (loadLanes (stretch.meanSquare[c] + i) + 1e-12f) + 1e-12f);
            const Lanes proximity = magnitude / (loadLanes (stretch.hold[c] + i) + 1e-12f);
            const Lanes score = Ops::max (
                clamp01<Ops> ((crest - 1.8f) / 2.2f) * clamp01<Ops> ((proximity - 0.72f) / 0.28f), splat (0.0f));
            transient = Ops::max (transient, score);
        }
        storeLanes (stretch.transient + i, transient);

        // Shaving the side of a wide image is more audible than shaving a centred transient.
        if (Channels > 1)
        {
            const Lanes left = loadLanes (stretch.input[0] + i);
            const Lanes right = loadLanes (stretch.input[1] + i);
            const Lanes mid = (left + right) * 0.5f;
            const Lanes side = (left - right) * 0.5f;
            storeLanes (stretch.stereoFactor + i, 1.0f - 0.5f * side * side / (mid * mid + side * side + 1e-12f));
        }
    }
}

// The programme's peakiness at every step: the largest band energy over the sum of all sixteen, added in band
// order; the worst channel's counts. Lanes: eight neighbouring steps.
template <class Ops, int Channels>
void PerceptualPeakShaver::findPeakiness (int steps)
{
    for (int c = 0; c < Channels; ++c)
    {
        for (int step = 0; step < steps; step += kLanes)
        {
            Lanes sum = splat (0.0f);
            Lanes largest = splat (0.0f);
            for (int g = 0; g < kGroups; ++g)
            {
                Lanes rows[kLanes];
                for (int r = 0; r < kLanes; ++r)
                    rows[r] = stretch.bandEnergies[c][step + r][g];
                Lanes columns[kLanes];
                transposeEight (rows, columns);
                for (const Lanes& band : columns)
                {
                    sum += band;
                    largest = Ops::max (largest, band);
                }
            }
            const Lanes peakiness = largest / (sum + 1e-12f);
            const Lanes worstSoFar = c == 0 ? splat (0.0f) : loadLanes (stretch.peakiness + step);
            storeLanes (stretch.peakiness + step, Ops::max (worstSoFar, peakiness));
        }
    }
}

// Shapes the stretch sample by sample and runs the residue's side of the masking analysis, which moves the
// allowance for the samples after it. The loop goes from transient to transient.
template <class Ops, int Channels>
void PerceptualPeakShaver::shaveStretch (float* const (&samples)[2], int count, IntervalSums& sums, Analysis& analysis)
{
    // Copies of the residue banks and of the allowance, which the compiler keeps in registers through the
    // stretch; as members, every step would store them and the next load them back.
    Bank banks[2] = { analysis.residue[0], analysis.residue[1] };
    float current = allowance;
    int step = 0;
    float residue[2];
    const auto analyse = [&]() KORVI_ALWAYS_INLINE_LAMBDA {
        current = nextAllowance (current, analyseResidue<Ops, Channels> (residue, step++, banks, analysis));
    };
    // Most samples are no transients and pass unchanged, with no residue. Passing them calls nothing, so that
    // nothing has to leave the registers for a call.
    const auto passUntilTransient = [&] (int i) KORVI_ALWAYS_INLINE_LAMBDA {
        for (; i < count && ! (stretch.transient[i] > kTransientScoreThreshold); ++i)
            if (sums.add (0.0f, 0.0f, analysisInterval, residue))
                analyse();
        return i;
    };

    for (int i = passUntilTransient (0); i < count; i = passUntilTransient (i + 1))
    {
        const float x[2] = { stretch.input[0][i], Channels > 1 ? stretch.input[1][i] : 0.0f };
        float y[2] = { x[0], x[1] };
        const float stereoFactor = Channels > 1 ? stretch.stereoFactor[i] : 1.0f;
        const float depthDb = stereoFactor * ((stretch.transient[i] + 0.5f) * current);
        const float floorGain = depthDb >= 100.0f ? 0.0f : DecibelMaths::tenToThe (-0.05f * depthDb);
        if (depthDb > 0.0f)
            for (int c = 0; c < Channels; ++c)
                samples[c][i] = y[c] = shave (x[c], floorGain);

        if (sums.add (y[0] - x[0], Channels > 1 ? y[1] - x[1] : 0.0f, analysisInterval, residue))
            analyse();
    }
    allowance = current;
    analysis.residue[0] = banks[0];
    analysis.residue[1] = banks[1];
}

// One step of the residue's side of the masking analysis, against the programme's masking thresholds of the
// same step; returns the allowance it asks for.
template <class Ops, int Channels>
float PerceptualPeakShaver::analyseResidue (const float (&residue)[2], int step, Bank (&banks)[2],
                                            const Analysis& analysis)
{
    // Lanes: the bands of a group.
    Lanes energies[kGroups][2];
    LaneMask aboveThreshold {};
    for (int g = 0; g < kGroups; ++g)
        for (int c = 0; c < Channels; ++c)
        {
            energies[g][c] = stepGroup<Ops> (banks[c], g, analysis, splat (residue[c]), analysis.residueFollow);
            aboveThreshold |= Ops::less (stretch.maskingDivisor[step][c][g], energies[g][c]);
        }
    // Only a ratio above 1 counts, and there is none unless an energy exceeds its divisor: where none does, the
    // divisions, the slowest part of the step, are left out.
    float target = 1.0f;
    if (Ops::any (aboveThreshold))
    {
        Lanes worstRatios = splat (0.0f);
        for (int g = 0; g < kGroups; ++g)
            for (int c = 0; c < Channels; ++c)
                worstRatios = Ops::max (worstRatios, energies[g][c] / stretch.maskingDivisor[step][c][g]);
        const float worstRatio = Ops::largest (worstRatios);
        if (worstRatio > 1.0f)
            target = 1.0f / std::sqrt (worstRatio);
    }
    const float worstPeakiness = stretch.peakiness[step];
    if (worstPeakiness > kPeakinessLimit)
        target *= std::clamp (1.0f - 1.5f * (worstPeakiness - kPeakinessLimit), 0.35f, 1.0f);
    return target;
}

void PerceptualPeakShaver::stepAllowance (float target) { allowance = nextAllowance (allowance, target); }

// stepTowards (current, target, target < current ? allowanceFall : allowanceRise), clamped to 0 ... 1; both steps
// are worked out and one chosen, without a branch. Every sample's allowance waits for the one before it, so the
// clamp is cut to what can apply: the allowance, the target (0 ... 1) and the coefficients are never negative, so
// neither is a step, and the target needs no clamp where the step settles on it.
float PerceptualPeakShaver::nextAllowance (float current, float target) const
{
    const float falling = allowanceFall * current + allowanceFallRest * target;
    const float rising = allowanceRise * current + allowanceRiseRest * target;
    const float next = chooseIfLess (target, current, falling, rising);
    return next == current ? target : std::min (next, 1.0f);
}

void PerceptualPeakShaver::loadAnalysis (Analysis& analysis) const
{
    for (int g = 0; g < kGroups; ++g)
    {
        const int first = g * kLanes;
        for (int c = 0; c < 2; ++c)
        {
            analysis.signal[c].minusZ1[g] = loadLanes (signalBanks[c].minusZ1 + first);
            analysis.signal[c].minusZ2[g] = loadLanes (signalBanks[c].minusZ2 + first);
            analysis.signal[c].energy[g] = loadLanes (signalBanks[c].energy + first);
            analysis.residue[c].minusZ1[g] = loadLanes (residueBanks[c].minusZ1 + first);
            analysis.residue[c].minusZ2[g] = loadLanes (residueBanks[c].minusZ2 + first);
            analysis.residue[c].energy[g] = loadLanes (residueBanks[c].energy + first);
        }
        analysis.b0[g] = loadLanes (bands.b0 + first);
        analysis.a1[g] = loadLanes (bands.a1 + first);
        analysis.a2[g] = loadLanes (bands.a2 + first);
    }
    const auto follow = [] (float attack, float release) {
        return EnergyFollow { splat (attack), splat (1.0f - attack), splat (release), splat (1.0f - release) };
    };
    analysis.signalFollow = follow (signalAttack, signalRelease);
    analysis.residueFollow = follow (residueAttack, residueRelease);
}

void PerceptualPeakShaver::storeAnalysis (const Analysis& analysis)
{
    for (int c = 0; c < 2; ++c)
        for (int g = 0; g < kGroups; ++g)
        {
            const int first = g * kLanes;
            storeLanes (signalBanks[c].minusZ1 + first, analysis.signal[c].minusZ1[g]);
            storeLanes (signalBanks[c].minusZ2 + first, analysis.signal[c].minusZ2[g]);
            storeLanes (signalBanks[c].energy + first, analysis.signal[c].energy[g]);
            storeLanes (residueBanks[c].minusZ1 + first, analysis.residue[c].minusZ1[g]);
            storeLanes (residueBanks[c].minusZ2 + first, analysis.residue[c].minusZ2[g]);
            storeLanes (residueBanks[c].energy + first, analysis.residue[c].energy[g]);
        }
}

template <class Ops>
Lanes PerceptualPeakShaver::stepGroup (Bank& bank, int g, const Analysis& coefficients, Lanes input,
                                       const EnergyFollow& follow)
{
    // Lanes: the bands of group g.
    const Lanes y = stepBandPasses (bank.minusZ1[g], bank.minusZ2[g], coefficients.b0[g], coefficients.a1[g],
                                    coefficients.a2[g], input);

    // stepTowards (energy, y * y, y * y > energy ? attack : release), lane by lane. Both steps are worked out and
    // one chosen, which keeps the comparison off the path from one energy to the next.
    const Lanes power = y * y;
    const Lanes state = bank.energy[g];
    const Lanes up = follow.attack * state + follow.attackRest * power;
    const Lanes down = follow.release * state + follow.releaseRest * power;
    bank.energy[g] = Ops::settled (Ops::select (Ops::less (state, power), up, down), state, power);
    return bank.energy[g];
}
