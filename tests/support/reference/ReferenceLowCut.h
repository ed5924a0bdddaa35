#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace korvi::reference
{
// The adaptive low cut written to be read beside its description: one sample at a time, every step in its order,
// on the framework's own filters. The plug-in's AdaptiveLowCut computes exactly the same bits, faster.
class LowCut
{
public:
    static constexpr int kNumBands = 5;

    void prepare (double sampleRate);
    void reset();
    // numChannels is 1 or 2; with 1, right is neither read nor written.
    void process (float* left, float* right, int numSamples, int numChannels);

    int getLatencySamples() const { return delaySamples; }

private:
    using Filter = juce::dsp::IIR::Filter<float>;

    void processSample (float (&x)[2], int channels);

    double sampleRate = 44100.0;
    int delaySamples = 0;
    // The high-passed audio, and each band's narrow band-pass output, delayed by the look-ahead, so that a cut
    // takes away the band content of the very sample that leaves the stage.
    std::vector<float> delayLines[2];
    std::vector<std::array<float, kNumBands>> narrowDelayLines[2];
    int writeIndex = 0;
    Filter highPass[2][2];
    Filter narrowBands[2][kNumBands];
    Filter wideBands[2][kNumBands];
    float narrowEnvelope[2][kNumBands] {};
    float wideEnvelope[2][kNumBands] {};
    float bandGain[kNumBands] {};
    float envelopeCoeff = 0.0f;
    float gainCoeff = 0.0f;
    float meanSquare[2] {};
    float meanSquareCoeff = 0.0f;
};
} // namespace korvi::reference
