#pragma once

#include "AdaptiveLowCut.h"
#include "LookAheadLimiter.h"
#include "PerceptualPeakShaver.h"
#include "TruePeakGuard.h"

// What tests and benchmarks reach inside the stages, which the plug-in itself has no use for.
struct StageTestPeer
{
    // The current gain of a low-cut band, 1 when it is not cut.
    static float bandGain (const AdaptiveLowCut& lowCut, int band) { return lowCut.bandGain[band]; }
    // How far the shaver may shave now, 0 to 1.
    static float allowance (const PerceptualPeakShaver& shaver) { return shaver.allowance; }
    static int lookAheadSamples (const LookAheadLimiter& limiter) { return limiter.lookAheadSamples; }
    static int rampLength (const TruePeakGuard& guard) { return guard.rampLength; }
    // The limiter's own stage alone, without the shaver and the guard.
    static float applyLookAheadGain (LookAheadLimiter& limiter, juce::AudioBuffer<float>& buffer)
    {
        return limiter.applyLookAheadGain (buffer);
    }
};
