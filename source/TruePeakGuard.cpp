#include "TruePeakGuard.h"

#include "DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
// -0.14 dBFS: 0.04 dB under the -0.1 dBTP promise, which is what a long reference interpolator shows that the
// detector needs on dense, full-band material, where every short interpolator reads a little differently.
constexpr float kCeiling = 0.984011106f;
// A new full ramp is only worth writing when the target lies more than 0.05 dB below the last one.
constexpr float kRetriggerRatio = 0.99426007f;
// Below -0.5 dB of gain the release is slow, closer to unity fast.
constexpr float kSlowReleaseBelowGain = 0.94406086f;
constexpr double kRampMilliseconds = 2.0;
}

void TruePeakGuard::prepare (double sampleRate, int maximumBlockSize)
{
    ceiling = kCeiling;
    rampLength = std::max (1, static_cast<int> (std::ceil (kRampMilliseconds * sampleRate / 1000.0)));

    detector.prepare (sampleRate, maximumBlockSize);
    latencySamples = detector.getLatencySamples() + rampLength;
    blockPeaks.assign (static_cast<size_t> (std::max (maximumBlockSize, 1)), 0.0f);

    for (auto& line : delayLines)
        line.assign (static_cast<size_t> (std::max (maximumBlockSize, 0) + 1 + latencySamples), 0.0f);
    schedule.prepare (latencySamples, rampLength, kRetriggerRatio);

    slowRelease = onePoleCoefficient (sampleRate, 35.0);
    fastRelease = onePoleCoefficient (sampleRate, 12.0);

    reset();
}

void TruePeakGuard::reset()
{
    detector.reset();
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
    schedule.reset();
    delayWritePos = 0;
    currentGain = 1.0f;
    gainReductionDb = 0.0f;
}

void TruePeakGuard::scheduleReduction (float target)
{
    if (schedule.startsNewRamp (target))
    {
        // Down along the window, then held at the target until the delayed peak and the detector's latency
        // have passed.
        schedule.rampDown (target);
        schedule.hold (rampLength + 1, latencySamples, target);
    }
    else
    {
        // Close to the last ramp's depth: no new ramp, but the target still has to cover the same slots as a
        // full ramp's hold, from the sample that made the peak leaving onwards. The far slot alone would come
        // the detector's latency too late and let that sample through.
        schedule.hold (rampLength, latencySamples, target);
    }
}

void TruePeakGuard::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (channels == 0 || numSamples == 0 || delayLines[0].empty())
        return;

    detector.process (buffer.getArrayOfReadPointers(), channels, numSamples, blockPeaks.data());

    float* const samples[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
    const int delaySize = static_cast<int> (delayLines[0].size());
    float minGain = 1.0f;

    // The loop's state in locals: stores to the audio could otherwise be taken to change the members.
    float* const delayed[2] = { delayLines[0].data(), delayLines[1].data() };
    float gain = currentGain;
    int writePos = delayWritePos;
    for (int j = 0; j < numSamples; ++j)
    {
        const float peak = blockPeaks[(size_t) j];
        const float target = peak > ceiling ? ceiling / peak : 1.0f;
        if (schedule.lowers (target))
            scheduleReduction (target);

        const float g = schedule.takeDue();
        if (g < gain)
            gain = g;
        else
            stepTowards (gain, g, gain < kSlowReleaseBelowGain ? slowRelease : fastRelease);

        const int readPos = writePos - latencySamples + (writePos < latencySamples ? delaySize : 0);
        for (int c = 0; c < channels; ++c)
        {
            delayed[c][writePos] = samples[c][j];
            samples[c][j] = delayed[c][readPos] * gain;
        }

        writePos = writePos + 1 == delaySize ? 0 : writePos + 1;
        minGain = std::min (minGain, gain);
    }
    currentGain = gain;
    delayWritePos = writePos;

    gainReductionDb = gainToMeterDb (minGain);
}
