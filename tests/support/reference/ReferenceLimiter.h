#pragma once

#include "ReferencePeakShaver.h"
#include "ReferenceTruePeakGuard.h"

#include <vector>

namespace korvi::reference
{
// The look-ahead limiter written to be read beside its description: the shaver, then its own sample-peak limiter
// one sample at a time (delay, gain curve, raised-cosine schedule, crest-dependent release), then the true-peak
// guard. The plug-in's LookAheadLimiter computes exactly the same bits, faster.
class Limiter
{
public:
    void prepare (double sampleRate);
    void reset();
    // In place on channels 0 and, with two, 1; delays by getLatencySamples().
    void process (float* const* channels, int numChannels, int numSamples);

    int getLatencySamples() const { return latencySamples; }

    // The fixed gain curve: infinite ratio above -0.1 dB with a 0.5 dB soft knee.
    static float computeGain (float levelDb);

private:
    void processSample (float (&x)[2], int channels);
    void scheduleReduction (float target);
    float releaseCoefficientFor (float peak) const;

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

    // L + 1 samples: the newest is written where the one written L samples ago has just been read.
    std::vector<float> delayLines[2];
    int delayWritePos = 0;
    std::vector<float> gainSchedule;
    std::vector<float> attackWindow;
    int schedulePos = 0;
    int samplesSinceRamp = 0;
    float lastRampTarget = 1.0f;
    float currentGain = 1.0f;

    PeakShaver shaver;
    TruePeakGuard guard;
};
} // namespace korvi::reference
