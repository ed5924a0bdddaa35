#include "TruePeakGuard.h"

#include "DspHelpers.h"
#include "Lanes.h"

#include <algorithm>
#include <cmath>

void TruePeakGuard::prepare (double sampleRate, int maximumBlockSize)
{
    ceiling = kCeiling;
    rampLength = std::max (1, static_cast<int> (std::ceil (kRampMilliseconds * sampleRate / 1000.0)));

    detector.prepare (sampleRate, maximumBlockSize);
    latencySamples = detector.getLatencySamples() + rampLength + kHeldBeforePeak;
    // kLanes spare values, so that the last group of eight peaks can be taken as a whole.
    blockTargets.assign (static_cast<size_t> (std::max (maximumBlockSize, 1) + kLanes), 0.0f);
    blockGains.assign (blockTargets.size(), 1.0f);
    delay.prepare (latencySamples, maximumBlockSize);
    schedule.prepare (latencySamples, rampLength, kRetriggerRatio);

    slowRelease = onePoleCoefficient (sampleRate, 35.0);
    fastRelease = onePoleCoefficient (sampleRate, 12.0);

    reset();
}

void TruePeakGuard::reset()
{
    detector.reset();
    delay.reset();
    schedule.reset();
    currentGain = 1.0f;
    gainReductionDb = 0.0f;
}

void TruePeakGuard::scheduleReduction (float target)
{
    if (schedule.startsNewRamp (target))
    {
        // Down along the window, then held at the target from kHeldBeforePeak samples before the delayed peak
        // until the detector's latency has passed after it.
        schedule.rampDown (target);
        schedule.holdToFarthest (rampLength + 1, target);
    }
    else
    {
        // Close to the last ramp's depth: no new ramp, but the target still has to cover the same slots as a
        // full ramp's hold, from the sample that made the peak leaving onwards. The far slot alone would come
        // the detector's latency too late and let that sample through.
        schedule.holdToFarthest (rampLength, target);
    }
}

void TruePeakGuard::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (channels == 0 || numSamples == 0 || ! delay.isPrepared())
        return;

    float minGain = 1.0f;
    // The loop's state in a local: stores to the members could otherwise be taken to change it.
    float gain = currentGain;
    // A block longer than the prepared size goes through in pieces of that size.
    for (int start = 0; start < numSamples; start += delay.getMaximumStretch())
    {
        const int count = std::min (delay.getMaximumStretch(), numSamples - start);
        float* const piece[2] = { buffer.getWritePointer (0, start),
                                  channels > 1 ? buffer.getWritePointer (1, start) : nullptr };
        // The detector's peaks, replaced by the gains they ask for, eight at a time: the division is worked out
        // for every peak and used only where the peak lies above the ceiling.
        float* const targets = blockTargets.data();
        detector.process (piece, channels, count, targets);
        const Lanes limit = splat (ceiling);
        for (int j = 0; j < count; j += kLanes)
        {
            const Lanes peaks = loadLanes (targets + j);
            storeLanes (targets + j,
                        BaselineLanes::select (BaselineLanes::less (limit, peaks), limit / peaks, splat (1.0f)));
        }

        float* const gains = blockGains.data();
        for (int j = 0; j < count; ++j)
        {
            const float target = targets[j];
            if (schedule.lowers (target))
                scheduleReduction (target);

            const float g = schedule.takeDue();
            if (g < gain)
                gain = g;
            else
                stepTowards (gain, g, gain < kSlowReleaseBelowGain ? slowRelease : fastRelease);
            gains[j] = gain;
            minGain = std::min (minGain, gain);
        }
        delay.process (piece, channels, gains, count);
    }
    currentGain = gain;

    gainReductionDb = gainToMeterDb (minGain);
}
