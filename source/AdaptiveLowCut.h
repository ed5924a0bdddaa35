#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// A fixed 30 Hz fourth-order high-pass, then five signal-dependent cuts of low resonances (30 to 250 Hz). A band
// is cut only while it rings narrowly, dominates the signal and taking it out would lower the peak. The cut
// decisions are made on the newest sample and act on the sample 5 ms older, which leaves the stage.
class AdaptiveLowCut
{
public:
    static constexpr int kNumBands = 5;
    static constexpr std::array<float, kNumBands> kCentres { 30.0f, 55.0f, 90.0f, 150.0f, 250.0f };
    static constexpr std::array<float, kNumBands> kBandMaxReduction { 0.45f, 0.32f, 0.23f, 0.15f, 0.08f };

    AdaptiveLowCut() = default;

    void prepare (double newSampleRate, int maximumBlockSize);
    void reset();
    void process (float* left, float* right, int numSamples, int numChannels);

    int getLatencySamples() const { return delaySamples; }
    // The current gain of a band's cut, 1 when it is not cut.
    float getBandGain (int band) const { return bandGain[(size_t) band]; }

private:
    using Filter = juce::dsp::IIR::Filter<float>;

    float bandTarget (int band, const float (&x)[2], const float (&narrow)[2][kNumBands], int channels) const;

    double sampleRate = 44100.0;
    int delaySamples = 0;
    std::vector<float> delayLines[2];
    // Each band's narrow band-pass output, delayed with the audio, so that a cut takes away the band content of
    // the very sample that leaves the stage.
    std::vector<float> narrowDelayLines[2];
    int writeIndex = 0;
    Filter highPass[2][2];
    Filter narrowBands[2][kNumBands];
    Filter wideBands[2][kNumBands];
    float narrowEnvelope[2][kNumBands] {};
    float wideEnvelope[2][kNumBands] {};
    std::array<float, kNumBands> bandGain {};
    float envelopeCoeff = 0.0f;
    float gainCoeff = 0.0f;
    float meanSquare[2] {};
    float meanSquareCoeff = 0.0f;
};
