#include "LookAheadLimiter.h"

#include "DecibelMaths.h"
#include "DspHelpers.h"

#include <algorithm>
#include <cmath>

void LookAheadLimiter::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    const double fiveMs = sampleRate * 5.0 / 1000.0;
    lookAheadSamples = static_cast<int> (std::ceil (fiveMs));
    const int L = lookAheadSamples;

    delay.prepare (L, kStretch);

    // Every ramp spans the whole look-ahead.
    schedule.prepare (L, L, kRetriggerRatio);

    releaseCoeffMid = onePoleCoefficient (sampleRate, 55.0);
    releaseCoeffFast = onePoleCoefficient (sampleRate, 18.0);
    releaseCoeffSlow = onePoleCoefficient (sampleRate, 120.0);
    releaseCoeffNearUnity = onePoleCoefficient (sampleRate, 15.0);
    energyCoeff = onePoleCoefficient (sampleRate, 50.0);
    releaseSmoothingCoeff = std::exp (-1.0f / static_cast<float> (fiveMs));
    maxGainRise = DecibelMaths::tenToThe (0.05f * (kMaxReleaseDbPerSecond / static_cast<float> (sampleRate)));

    applyOnPath = Dispatch::entry<Kernel> (InstructionSet::active());
    targetsInLanes = GainCurveKernel::entryFor (InstructionSet::active());

    shaver.prepare (sampleRate, 1);
    guard.prepare (sampleRate, maximumBlockSize);
    latencySamples = L + guard.getLatencySamples();

    // The LIMITING meter keeps its reading through a prepare; the host may prepare again at any time.
    clearRunningState();
}

void LookAheadLimiter::reset()
{
    clearRunningState();
    gainReductionDb.store (0.0f, std::memory_order_relaxed);
}

void LookAheadLimiter::clearRunningState()
{
    delay.reset();
    schedule.reset();
    currentGain = 1.0f;
    meanSquare = 0.0f;
    // Where silence leaves it: the near-unity release, which a gain at rest asks for.
    releaseCoeff = releaseCoeffNearUnity;
    shaver.reset();
    guard.reset();
}

float LookAheadLimiter::computeGain (float levelDb) const
{
    float gainDb;
    if (levelDb <= kKneeLowerDb)
        return 1.0f;
    if (levelDb < kKneeUpperDb)
        gainDb = -(levelDb - kKneeLowerDb) * (levelDb - kKneeLowerDb);
    else
        gainDb = kThresholdDb - levelDb;
    return gainDb > -100.0f ? DecibelMaths::tenToThe (gainDb * 0.05f) : 0.0f;
}

void LookAheadLimiter::scheduleReduction (float target)
{
    // Lowering the farthest slot to a target that does not lie below it leaves the slot as it is, so that is done
    // for every sample that starts no ramp. Whether a ramp starts is asked first: it seldom does, where whether
    // the target lowers the schedule follows the audio, and a branch on it would be guessed wrong often.
    if (schedule.startsNewRamp (target) && schedule.lowers (target))
        schedule.rampDown (target);
    else
        schedule.lowerFarthest (target);
}

float LookAheadLimiter::targetGainFor (float peak) const
{
    if (peak <= kBelowKneePeak)
        return 1.0f;
    return computeGain (20.0f * DecibelMaths::log10 (peak));
}

template <class Ops>
void LookAheadLimiter::measure (const float* left, const float* right, int count)
{
    // Each sample's peak and its mean square over the channels, in loops that the compiler widens; then the
    // running mean square, which has to go sample by sample.
    if (right != nullptr)
    {
        for (int i = 0; i < count; ++i)
        {
            stretchPeaks[i] = std::max (std::abs (left[i]), std::abs (right[i]));
            stretchMeanSquares[i] = (left[i] * left[i] + right[i] * right[i]) / 2.0f;
        }
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            stretchPeaks[i] = std::abs (left[i]);
            stretchMeanSquares[i] = left[i] * left[i];
        }
    }
    for (int i = 0; i < count; ++i)
    {
        stepTowards (meanSquare, stretchMeanSquares[i], energyCoeff);
        stretchMeanSquares[i] = meanSquare;
    }

    if (targetsInLanes != nullptr)
    {
        targetsInLanes (stretchPeaks, stretchTargets, count);
    }
    else
    {
        // The library calls in a loop of their own, which keeps little else in registers.
        for (int i = 0; i < count; ++i)
            stretchTargets[i] = targetGainFor (stretchPeaks[i]);
    }

    // The release coefficient each sample's crest factor (its peak against the running RMS) asks for, before the
    // near-unity limit: 120 ms up to a crest of 1.5, 55 ms at 2.5, 18 ms from 4, linearly in between.
    // Lanes: eight neighbouring samples.
    const Lanes mid = splat (releaseCoeffMid);
    const Lanes towardsFast = splat (releaseCoeffFast - releaseCoeffMid);
    const Lanes slow = splat (releaseCoeffSlow);
    const Lanes towardsMid = splat (releaseCoeffMid - releaseCoeffSlow);
    const Lanes zero = splat (0.0f);
    const Lanes one = splat (1.0f);
    for (int i = 0; i < count; i += kLanes)
    {
        const Lanes crest = loadLanes (stretchPeaks + i)
            / (Ops::sqrt (loadLanes (stretchMeanSquares + i) + 1e-12f) + 1e-12f);
        const Lanes fastSide = mid + Ops::clamp ((crest - 2.5f) / 1.5f, zero, one) * towardsFast;
        const Lanes slowSide = slow + Ops::clamp (crest - 1.5f, zero, one) * towardsMid;
        storeLanes (stretchReleases + i, Ops::select (Ops::less (splat (2.5f), crest), fastSide, slowSide));
    }
}

void LookAheadLimiter::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0 || ! delay.isPrepared())
        return;

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(),
                                        (size_t) numSamples);
    shaver.process (block, std::min (buffer.getNumChannels(), 2));

    const float blockMinGain = applyLookAheadGain (buffer);

    guard.process (buffer);

    const float guardGain = juce::Decibels::decibelsToGain (guard.getGainReductionDb());
    const float deepest = std::min (guardGain, blockMinGain);
    gainReductionDb.store (gainToMeterDb (deepest), std::memory_order_relaxed);
}

float LookAheadLimiter::applyLookAheadGain (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumSamples() == 0 || ! delay.isPrepared())
        return 1.0f;
    return applyOnPath (*this, buffer);
}

template <class Ops>
struct LookAheadLimiter::Kernel
{
    KORVI_ALWAYS_INLINE static float run (LookAheadLimiter& stage, juce::AudioBuffer<float>& buffer)
    {
        return stage.applyInStretches<Ops> (buffer);
    }
};

template <class Ops>
float LookAheadLimiter::applyInStretches (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    float blockMinGain = 1.0f;

    // The loop's state in locals: stores to the audio could otherwise be taken to change the members.
    const float releaseSmoothingRest = 1.0f - releaseSmoothingCoeff;
    float gain = currentGain;
    float release = releaseCoeff;
    for (int start = 0; start < numSamples; start += kStretch)
    {
        const int count = std::min (kStretch, numSamples - start);
        float* const stretch[2] = { buffer.getWritePointer (0, start),
                                    channels > 1 ? buffer.getWritePointer (1, start) : nullptr };
        measure<Ops> (stretch[0], stretch[1], count);

        for (int i = 0; i < count; ++i)
        {
            scheduleReduction (stretchTargets[i]);
            const float due = schedule.takeDue();

            // Each sample's gain waits for the one before it, so as little as possible is left to work out once
            // that gain is known. The last 0.75 dB release at least as fast as the near-unity coefficient: the
            // release step is taken for both wanted coefficients, from the release alone, and so is the part of
            // the gain's step that does not need the gain; the gain then picks one.
            const float wantedFar = stretchReleases[i];
            const float wantedNear = std::min (releaseCoeffNearUnity, wantedFar);
            const float smoothed = releaseSmoothingCoeff * release;
            const float releaseFar = settled (smoothed + releaseSmoothingRest * wantedFar, release, wantedFar);
            const float releaseNear = settled (smoothed + releaseSmoothingRest * wantedNear, release, wantedNear);
            const float dueFar = (1.0f - releaseFar) * due;
            const float dueNear = (1.0f - releaseNear) * due;
            const bool nearUnity = gain >= kNearUnityGain;
            const float nextRelease = nearUnity ? releaseNear : releaseFar;
            const float released = nearUnity ? settled (releaseNear * gain + dueNear, gain, due)
                                             : settled (releaseFar * gain + dueFar, gain, due);
            // A gain due below the current one is taken at once; otherwise the gain releases towards it, rising
            // by no more than maxGainRise. Both are worked out and one is chosen, so that the loop has no branch
            // to guess wrong. Either is then held between kMinimumGain and 1, the rise's cap at 1 first, before
            // the released gain is known.
            const float rising = std::max (std::min (std::min (gain * maxGainRise, 1.0f), released), kMinimumGain);
            release = chooseIfLess (due, gain, release, nextRelease);
            gain = chooseIfLess (due, gain, std::clamp (due, kMinimumGain, 1.0f), rising);
            stretchGains[i] = gain;
            blockMinGain = std::min (blockMinGain, gain);
        }
        delay.process (stretch, channels, stretchGains, count);
    }
    currentGain = gain;
    releaseCoeff = release;

    return blockMinGain;
}
