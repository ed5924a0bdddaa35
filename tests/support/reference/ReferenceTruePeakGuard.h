#pragma once

#include "ReferenceTruePeakDetector.h"

#include <vector>

namespace korvi::reference
{
// The true-peak guard written to be read beside its description, one sample at a time: the detector's peak, a
// target, a raised-cosine ramp into the schedule of future gains, an instant attack and a two-speed release, and
// the input delayed by the guard's latency times the gain. The plug-in's TruePeakGuard computes exactly the same
// bits, faster.
class TruePeakGuard
{
public:
    void prepare (double sampleRate);
    void reset();
    // In place on channels 0 and, with two, 1; delays by getLatencySamples().
    void process (float* const* channels, int numChannels, int numSamples);

    int getLatencySamples() const { return latencySamples; }

private:
    void processSample (float (&x)[2], int channels);
    void scheduleReduction (float target);

    TruePeakDetector detector;
    std::vector<float> delayLines[2];
    std::vector<float> gainSchedule;
    std::vector<float> attackWindow;
    int delayWritePos = 0;
    int schedulePos = 0;
    int latencySamples = 0;
    int rampLength = 0;
    int samplesSinceRamp = 0;
    float lastRampTarget = 1.0f;
    float currentGain = 1.0f;
    float slowRelease = 0.0f;
    float fastRelease = 0.0f;
};
} // namespace korvi::reference
