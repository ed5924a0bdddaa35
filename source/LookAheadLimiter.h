#pragma once

#include "GainSchedule.h"
#include "GainedDelay.h"
#include "InstructionSet.h"
#include "Lanes.h"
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
    void prepare (double newSampleRate, int maximumBlockSize);
    void reset();
    void process (juce::AudioBuffer<float>& buffer);

    // The sample-peak limiter alone, without the shaver before it and the guard after it: delays by the
    // look-ahead and returns the smallest gain it applied.
    float applyLookAheadGain (juce::AudioBuffer<float>& buffer);

    // The static gain curve: infinite ratio above -0.1 dB with a 0.5 dB soft knee.
    float computeGain (float levelDb) const;
    // The curve's gain for a sample peak: computeGain (20 log10 (peak)), 1 for silence.
    float targetGainFor (float peak) const;

    int getLookAheadSamples() const { return lookAheadSamples; }
    // The look-ahead plus the true-peak guard's delay: the stage's whole delay.
    int getLatencySamples() const { return latencySamples; }

    // LIMITING meter value: the deepest reduction of the last block in dB, -48 to 0. Written on the audio
    // thread, read by the editor with relaxed loads.
    std::atomic<float> gainReductionDb { 0.0f };

private:
    // Everything reset clears but the meter.
    void clearRunningState();
    // The gain loop over a block, compiled once for each instruction path (see InstructionSet).
    template <class Ops>
    KORVI_ALWAYS_INLINE float applyInStretches (juce::AudioBuffer<float>& buffer);
    float applyBaseline (juce::AudioBuffer<float>& buffer);
    KORVI_TARGET_AVX2 float applyAvx2 (juce::AudioBuffer<float>& buffer);
    KORVI_TARGET_AVX512 float applyAvx512 (juce::AudioBuffer<float>& buffer);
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
    InstructionSet::Path path = InstructionSet::Path::baseline;
    // Whether the targets are found eight at a time (GainCurveKernel), on the AVX2 and AVX-512 paths.
    bool targetsInLanes = false;
    PerceptualPeakShaver shaver;
    TruePeakGuard guard;
};
