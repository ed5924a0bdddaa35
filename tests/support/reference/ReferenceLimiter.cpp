/*
 * A look-ahead limiter run one frame at a time. process runs the shaver over the whole block, then
 * processSample on each frame, then the true-peak guard over the block. Each sample goes into a
 * delay of L+1 slots and comes out L samples later. Its peak sets a target gain through
 * computeGain, and scheduleReduction spreads that target over a circular gain schedule of L+1
 * slots as a raised-cosine ramp. The slot due now is taken: a lower gain applies at once, and a
 * higher one is reached through a crest-dependent release capped by maxGainRise; prepare must run
 * before process and ends by resetting all state.
 */
#include "ReferenceLimiter.h"

#include "DecibelMaths.h"
#include "DspHelpers.h"
#include "LookAheadLimiter.h"
#include "ReferenceFrames.h"

#include <algorithm>
#include <cmath>

namespace korvi::reference
{
void Limiter::prepare (double newSampleRate)
{
    // 1.
    sampleRate = newSampleRate;
    const double fiveMs = sampleRate * 5.0 / 1000.0;
    // The look-ahead rounds 5 ms up: 220.5 samples at 44100 Hz becomes 221, and 48000 Hz gives
    // exactly 240.
    lookAheadSamples = static_cast<int> (std::ceil (fiveMs));
    const int L = lookAheadSamples;
    // 2 to 4.
    for (auto& line : delayLines)
        line.assign ((size_t) L + 1, 0.0f);
    // One slot for each sample of look-ahead plus the current one, so a ramp written now reaches
    // the slot that is read L samples later.
    gainSchedule.assign ((size_t) L + 1, 1.0f);
    fillRaisedCosineRamp (attackWindow, L);
    // 6, 7.
    releaseCoeffMid = onePoleCoefficient (sampleRate, 55.0);
    releaseCoeffFast = onePoleCoefficient (sampleRate, 18.0);
    releaseCoeffSlow = onePoleCoefficient (sampleRate, 120.0);
    releaseCoeffNearUnity = onePoleCoefficient (sampleRate, 15.0);
    energyCoeff = onePoleCoefficient (sampleRate, 50.0);
    // Per-sample smoothing for releaseCoeff itself, with a time constant of 5 ms of samples, so
    // the release speed glides as the crest changes.
    releaseSmoothingCoeff = std::exp (-1.0f / static_cast<float> (fiveMs));
    // The largest gain rise per sample: the dB-per-second limit divided by the sample rate, turned
    // into a linear factor.
    maxGainRise = DecibelMaths::tenToThe (0.05f * (LookAheadLimiter::kMaxReleaseDbPerSecond / static_cast<float> (sampleRate)));
    // 8, 9.
    shaver.prepare (sampleRate, 1);
    guard.prepare (sampleRate);
    latencySamples = L + guard.getLatencySamples();
    // 5, 10.
    reset();
}

void Limiter::reset()
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
    std::fill (gainSchedule.begin(), gainSchedule.end(), 1.0f);
    delayWritePos = 0;
    schedulePos = 0;
    // Starting past L marks that no ramp is running, so the first reduction always lays a full
    // ramp.
    samplesSinceRamp = lookAheadSamples + 1;
    lastRampTarget = 1.0f;
    currentGain = 1.0f;
    meanSquare = 0.0f;
    // Where silence leaves it: a gain at rest asks for the near-unity release.
    releaseCoeff = releaseCoeffNearUnity;
    shaver.reset();
    guard.reset();
}

float Limiter::computeGain (float levelDb)
{
    if (levelDb <= LookAheadLimiter::kKneeLowerDb)
        return 1.0f;
    float gainDb;
    if (levelDb < LookAheadLimiter::kKneeUpperDb)
        gainDb = -(levelDb - LookAheadLimiter::kKneeLowerDb) * (levelDb - LookAheadLimiter::kKneeLowerDb);
    else
        gainDb = LookAheadLimiter::kThresholdDb - levelDb;
    // A reduction of 100 dB or more gives exactly 0.
    return gainDb > -100.0f ? DecibelMaths::tenToThe (gainDb * 0.05f) : 0.0f;
}

void Limiter::process (float* const* channels, int numChannels, int numSamples)
{
    const int c = std::clamp (numChannels, 1, 2);
    shaver.process (channels, c, numSamples);
    // The order matters: the shaver works on the undelayed input, and the guard sees the limiter's
    // delayed, gained output.
    processFrames (channels, c, numSamples, [this] (float (&x)[2], int n) { processSample (x, n); });
    guard.process (channels, c, numSamples);
}

// The limiter's own stage for one sample: takes the shaped sample in x, leaves there the one L samples older
// times its gain.
void Limiter::processSample (float (&x)[2], int channels)
{
    const int L = lookAheadSamples;
    const int S = L + 1;
    const int D = static_cast<int> (delayLines[0].size());

    // 1. Write and detect.
    float peak = 0.0f, sumSquares = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        delayLines[ch][(size_t) delayWritePos] = x[ch];
        peak = std::max (peak, std::abs (x[ch]));
        sumSquares += x[ch] * x[ch];
    }
    stepTowards (meanSquare, sumSquares / static_cast<float> (channels), energyCoeff);

    // 2. Target gain.
    const float target = peak == 0.0f ? 1.0f : computeGain (20.0f * DecibelMaths::log10 (peak));

    // 3. Schedule.
    scheduleReduction (target);

    // 4. Take the due gain.
    const float due = gainSchedule[(size_t) schedulePos];
    // Resetting the slot to 1 after it is read leaves it clean for when it comes round again as
    // the far end of the schedule.
    gainSchedule[(size_t) schedulePos] = 1.0f;

    // 5. Attack or release.
    float newGain;
    // A lower due gain is taken at once, because the schedule has already ramped down to it over
    // the look-ahead.
    if (due < currentGain)
    {
        newGain = due;
    }
    else
    {
        stepTowards (releaseCoeff, releaseCoefficientFor (peak), releaseSmoothingCoeff);
        const float released = settled (releaseCoeff * currentGain + (1.0f - releaseCoeff) * due, currentGain, due);
        // However fast the release, the gain rises by at most maxGainRise per sample.
        newGain = std::min (currentGain * maxGainRise, released);
    }
    // 6.
    currentGain = std::clamp (newGain, LookAheadLimiter::kMinimumGain, 1.0f);

    // 7. Output.
    const int readPos = (D - L + delayWritePos) % D;
    // readPos works out to (delayWritePos + 1) mod D, the oldest slot, which holds the sample
    // written L steps ago.
    for (int ch = 0; ch < channels; ++ch)
        x[ch] = delayLines[ch][(size_t) readPos] * currentGain;

    // 9.
    delayWritePos = (delayWritePos + 1) % D;
    schedulePos = (schedulePos + 1) % S;
    // Only "has the last ramp run out" matters: the count stops there.
    if (samplesSinceRamp <= L)
        ++samplesSinceRamp;
}

void Limiter::scheduleReduction (float target)
{
    const int L = lookAheadSamples;
    const int S = L + 1;
    // far is the slot that will be read L samples from now, the one matching the sample just
    // written.
    const int far = (schedulePos + L) % S;
    // Only a target deeper than what is already scheduled at the far end changes anything.
    if (! (target < gainSchedule[(size_t) far]))
        return;

    // A new full ramp is laid when the target is deeper than kRetriggerRatio times the last ramp's
    // target, or when the last ramp has run out; otherwise only the far slot is lowered, inside
    // the running ramp.
    if (target < lastRampTarget * LookAheadLimiter::kRetriggerRatio || samplesSinceRamp > L)
    {
        for (int k = 0; k <= L; ++k)
        {
            float& slot = gainSchedule[(size_t) ((schedulePos + k) % S)];
            // Taking the min keeps any deeper gain already scheduled; attackWindow[k] sets the
            // share of the reduction placed k samples ahead.
            slot = std::min (slot, 1.0f + (target - 1.0f) * attackWindow[(size_t) k]);
        }
        samplesSinceRamp = 0;
        lastRampTarget = target;
    }
    else
    {
        gainSchedule[(size_t) far] = target;
    }
}

// The release coefficient the current sample's crest factor asks for.
float Limiter::releaseCoefficientFor (float peak) const
{
    // Crest is peak over RMS; the small terms keep silence from dividing by zero.
    const float crest = peak / (std::sqrt (meanSquare + 1e-12f) + 1e-12f);
    float wanted;
    // Above a crest of 2.5 the coefficient blends from mid to fast, reaching fast at 4; below that
    // it blends from slow at 1.5 to mid at 2.5. For example, a crest of 3.25 gives t = 0.5,
    // halfway between mid and fast.
    if (crest > 2.5f)
    {
        const float t = std::clamp ((crest - 2.5f) / 1.5f, 0.0f, 1.0f);
        wanted = releaseCoeffMid + t * (releaseCoeffFast - releaseCoeffMid);
    }
    else
    {
        const float t = std::clamp (crest - 1.5f, 0.0f, 1.0f);
        wanted = releaseCoeffSlow + t * (releaseCoeffMid - releaseCoeffSlow);
    }
    // Near unity gain the coefficient is held no higher than the near-unity one.
    if (currentGain >= LookAheadLimiter::kNearUnityGain)
        wanted = std::min (releaseCoeffNearUnity, wanted);
    return wanted;
}
} // namespace korvi::reference
