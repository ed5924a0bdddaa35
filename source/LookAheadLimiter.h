#pragma once

#include "GainCurveKernel.h"
#include "GainSchedule.h"
#include "GainedDelay.h"
#include "Lanes.h"
#include "PathDispatch.h"
#include "PerceptualPeakShaver.h"
#include "TruePeakGuard.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Sample-peak limiter with a 5 ms look-ahead and its ceiling at -0.1 dBFS. Every gain reduction is faded in
// with a raised-cosine ramp over the whole look-ahead, so that it is complete exactly when the sample that
// caused it leaves the delay; the release speed follows the signal's crest factor. Stereo is linked.
// A transient shaver runs before it and a true-peak guard after it, both inside this stage.
class LookAheadLimiter
{
public:
    // The gain curve: its threshold, and its soft knee from kKneeLowerDb to kKneeUpperDb.
    static constexpr float kThresholdDb = -0.1f;
    static constexpr float kKneeLowerDb = -0.35f;
    static constexpr float kKneeUpperDb = 0.15f;
    // Peaks up to this lie below the knee (10^(-0.35 / 20) = 0.960506), where the curve gives exactly 1 by far more
    // than the logarithm's rounding: their logarithm can be skipped.
    static constexpr float kBelowKneePeak = 0.96f;
    static_assert (kBelowKneePeak < 0.9605f && kKneeLowerDb == -0.35f);
    // A new ramp is only worth writing when the target lies more than 0.1 dB below the last one.
    static constexpr float kRetriggerRatio = 0.9885531f;
    // Reductions shallower than 0.75 dB release at least as fast as the near-unity coefficient.
    static constexpr float kNearUnityGain = 0.9172759f;
    // The deepest reduction, -80 dB.
    static constexpr float kMinimumGain = 0.0001f;
    static constexpr float kMaxReleaseDbPerSecond = 160.0f;

    void prepare (double newSampleRate, int maximumBlockSize);
    void reset();
    void process (juce::AudioBuffer<float>& buffer);

    // The static gain curve: infinite ratio above -0.1 dB with a 0.5 dB soft knee.
    float computeGain (float levelDb) const;
    // The curve's gain for a sample peak: computeGain (20 log10 (peak)), 1 for silence.
    float targetGainFor (float peak) const;

    // The look-ahead plus the true-peak guard's delay: the stage's whole delay.
    int getLatencySamples() const { return latencySamples; }

    // LIMITING meter value: the deepest reduction of the last block in dB, -48 to 0. Written on the audio
    // thread, read by the editor with relaxed loads.
    std::atomic<float> gainReductionDb { 0.0f };

private:
    friend struct StageTestPeer;

    // The sample-peak limiter alone, without the shaver before it and the guard after it: delays by the
    // look-ahead and returns the smallest gain it applied.
    float applyLookAheadGain (juce::AudioBuffer<float>& buffer);
    // Everything reset clears but the meter.
    void clearRunningState();
    // The gain loop over a block on the lanes of one instruction path; prepare picks the entry for the active path.
    template <class Ops>
    struct Kernel;
    using Dispatch = PathDispatch<float (LookAheadLimiter&, juce::AudioBuffer<float>&)>;
    template <class Ops>
    KORVI_ALWAYS_INLINE float applyInStretches (juce::AudioBuffer<float>& buffer);
    // Measures the next `count` samples ahead of the gain loop: their target gains and release coefficients.
    template <class Ops>
    KORVI_ALWAYS_INLINE void measure (const float* left, const float* right, int count);
    KORVI_ALWAYS_INLINE void scheduleReduction (float target);

    double sampleRate = 44100.0;
    int lookAheadSamples = 0;
    int latencySamples = 0;

    float releaseCoeffMid = 0.0f;
    float releaseCoeffFast = 0.0f;
    float releaseCoeffSlow = 0.0f;
    float releaseCoeffNearUnity = 0.0f;
    float energyCoeff = 0.0f;
    float meanSquare = 0.0f;
    float releaseCoeff = 0.0f;
    float releaseSmoothingCoeff = 0.0f;
    float maxGainRise = 1.0f;

    GainedDelay delay;
    GainSchedule schedule;
    float currentGain = 1.0f;
    // What measure() found for the samples of the stretch in hand. The detector depends on the input alone, so
    // it runs ahead over a stretch, in a loop of its own that keeps the library calls out of the gain loop.
    // kLanes spare values, so that the last group of eight samples can be taken as a whole.
    static constexpr int kStretch = 256;
    float stretchPeaks[kStretch + kLanes] {};
    float stretchMeanSquares[kStretch + kLanes] {};
    float stretchTargets[kStretch + kLanes] {};
    float stretchReleases[kStretch + kLanes] {};
    // The gains the loop found for the stretch, which the delay then applies.
    float stretchGains[kStretch] {};
    Dispatch::Entry applyOnPath = nullptr;
    // Finds the targets eight at a time where this path and machine have a kernel for them; else none.
    GainCurveKernel::Entry targetsInLanes = nullptr;
    PerceptualPeakShaver shaver;
    TruePeakGuard guard;
};
