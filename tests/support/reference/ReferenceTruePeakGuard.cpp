#include "ReferenceTruePeakGuard.h"

#include "DspHelpers.h"
#include "ReferenceFrames.h"
#include "TruePeakGuard.h"

#include <algorithm>
#include <cmath>

namespace korvi::reference
{
void TruePeakGuard::prepare (double sampleRate)
{
    rampLength = std::max (1, static_cast<int> (std::ceil (::TruePeakGuard::kRampMilliseconds * sampleRate / 1000.0)));
    detector.prepare (sampleRate);
    latencySamples = detector.getLatencySamples() + rampLength + ::TruePeakGuard::kHeldBeforePeak;
    // The delay line holds the newest sample and the latencySamples before it.
    for (auto& line : delayLines)
        line.assign ((size_t) latencySamples + 1, 0.0f);
    gainSchedule.assign ((size_t) latencySamples + 1, 1.0f);
    fillRaisedCosineRamp (attackWindow, rampLength);
    slowRelease = onePoleCoefficient (sampleRate, 35.0);
    fastRelease = onePoleCoefficient (sampleRate, 12.0);
    reset();
}

void TruePeakGuard::reset()
{
    detector.reset();
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
    std::fill (gainSchedule.begin(), gainSchedule.end(), 1.0f);
    delayWritePos = schedulePos = 0;
    samplesSinceRamp = latencySamples + 1;
    lastRampTarget = currentGain = 1.0f;
}

void TruePeakGuard::process (float* const* channels, int numChannels, int numSamples)
{
    processFrames (channels, numChannels, numSamples, [this] (float (&x)[2], int n) { processSample (x, n); });
}

void TruePeakGuard::processSample (float (&x)[2], int channels)
{
    const float ceiling = ::TruePeakGuard::kCeiling;
    // 1, 2. The peak of the span the detector has just completed, and the gain it asks for.
    const float peak = detector.processSample (x, channels);
    const float target = ceiling < peak ? ceiling / peak : 1.0f;

    // 3, 4. Schedule.
    const int size = static_cast<int> (gainSchedule.size());
    const int far = (schedulePos + latencySamples) % size;
    if (target < gainSchedule[(size_t) far])
        scheduleReduction (target);

    // 5. The due gain.
    const float g = gainSchedule[(size_t) schedulePos];
    gainSchedule[(size_t) schedulePos] = 1.0f;

    // 6. Instant attack, two-speed release.
    if (g < currentGain)
        currentGain = g;
    else
        stepTowards (currentGain, g, currentGain < ::TruePeakGuard::kSlowReleaseBelowGain ? slowRelease : fastRelease);

    // 7. The input of latencySamples samples earlier, times the gain.
    const int delaySize = static_cast<int> (delayLines[0].size());
    const int readPos = (delayWritePos + delaySize - latencySamples) % delaySize;
    for (int ch = 0; ch < channels; ++ch)
    {
        delayLines[ch][(size_t) delayWritePos] = x[ch];
        x[ch] = delayLines[ch][(size_t) readPos] * currentGain;
    }

    // 8.
    schedulePos = (schedulePos + 1) % size;
    delayWritePos = (delayWritePos + 1) % delaySize;
    if (samplesSinceRamp <= latencySamples)
        ++samplesSinceRamp;
}

void TruePeakGuard::scheduleReduction (float target)
{
    const int size = static_cast<int> (gainSchedule.size());
    const auto lower = [&] (int k, float value) {
        float& slot = gainSchedule[(size_t) ((schedulePos + k) % size)];
        slot = std::min (slot, value);
    };
    if (target < lastRampTarget * ::TruePeakGuard::kRetriggerRatio || samplesSinceRamp > latencySamples)
    {
        // A full ramp: down along the window, reaching the target kHeldBeforePeak samples before the delayed
        // peak, then held at it until the detector's latency has passed after the peak.
        for (int k = 0; k <= latencySamples; ++k)
            lower (k, k <= rampLength ? 1.0f + (target - 1.0f) * attackWindow[(size_t) k] : target);
        samplesSinceRamp = 0;
        lastRampTarget = target;
    }
    else
    {
        // Close to the last ramp's depth: the target covers the slots a full ramp holds, from the one of the
        // sample that made the peak on, since the far slot alone would come the detector's latency too late.
        for (int k = rampLength; k <= latencySamples; ++k)
            lower (k, target);
    }
}
} // namespace korvi::reference
