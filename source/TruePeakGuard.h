#pragma once

#include "GainSchedule.h"
#include "GainedDelay.h"
#include "TruePeakDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Holds the true (inter-sample) peak under -0.14 dBFS. The detector only measures; the output is the input delayed
// by the detector's latency, a 2 ms ramp and a short hold, times a gain that is scheduled so that each reduction is
// complete a little before the sample that caused it leaves the guard.
class TruePeakGuard
{
public:
    // -0.14 dBFS: 0.04 dB under the -0.1 dBTP promise, which is what a long reference interpolator shows that the
    // detector needs on dense, full-band material, where every short interpolator reads a little differently.
    static constexpr float kCeiling = 0.984011106f;
    // A new full ramp is only worth writing when the target lies more than 0.05 dB below the last one.
    static constexpr float kRetriggerRatio = 0.99426007f;
    // Below -0.5 dB of gain the release is slow, closer to unity fast.
    static constexpr float kSlowReleaseBelowGain = 0.94406086f;
    static constexpr double kRampMilliseconds = 2.0;
    // A reduction reaches its target this many samples before the peak and holds it. Near Nyquist a peak between
    // two samples is built by the samples on either side of it with alternating signs; were they still on the
    // ramp, with more gain than the peak's own, they would build it up again above the ceiling (by 0.04 dB on
    // band-limited noise near Nyquist).
    static constexpr int kHeldBeforePeak = 16;

    void prepare (double sampleRate, int maximumBlockSize);
    void reset();
    void process (juce::AudioBuffer<float>& buffer);

    int getLatencySamples() const { return latencySamples; }
    // Deepest gain of the last processed block in dB, -48 to 0.
    float getGainReductionDb() const { return gainReductionDb; }

private:
    friend struct StageTestPeer;

    // Writes a target that lowers the schedule (see GainSchedule::lowers).
    void scheduleReduction (float target);

    TruePeakDetector detector;
    // Per sample of the piece in hand: the detector's peak, then the gain it asks for; and the gain applied.
    std::vector<float> blockTargets;
    std::vector<float> blockGains;
    GainedDelay delay;
    GainSchedule schedule;
    int latencySamples = 0;
    int rampLength = 0;
    float currentGain = 1.0f;
    float slowRelease = 0.0f;
    float fastRelease = 0.0f;
    float ceiling = 1.0f;
    float gainReductionDb = 0.0f;
};
