#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// Holds the true (8 times oversampled) peak under -0.11 dBFS. The oversampled copy is only measured; the output
// is the input delayed by the oversampler's latency plus a 2 ms ramp, times a gain that is scheduled so that each
// reduction is complete when the sample that caused it leaves the guard.
class TruePeakGuard
{
public:
    void prepare (double sampleRate, int maximumBlockSize);
    void reset();
    void process (juce::AudioBuffer<float>& buffer);

    int getLatencySamples() const { return latencySamples; }
    int getRampLength() const { return rampLength; }
    // Deepest gain of the last processed block in dB, -48 to 0.
    float getGainReductionDb() const { return gainReductionDb; }

private:
    float oversampledPeak (const juce::dsp::AudioBlock<float>& up, int sample, int factor, int channels) const;
    void scheduleReduction (float target);

    juce::dsp::Oversampling<float> oversampler { 2, 3, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true };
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
    float ceiling = 1.0f;
    float gainReductionDb = 0.0f;
};
