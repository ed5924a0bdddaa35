#pragma once

namespace korvi::reference
{
// The perceptual peak shaver written to be read beside its description: one sample at a time, each masking
// analysis step as one function, each band a biquad of its own. The plug-in's PerceptualPeakShaver computes
// exactly the same bits, faster.
class PeakShaver
{
public:
    static constexpr int kNumBands = 16;

    struct Biquad
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float z1 = 0.0f, z2 = 0.0f;

        float process (float x)
        {
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void prepare (double sampleRate, int analysisInterval);
    void reset();
    // Shapes channels 0 and (with two) 1 in place; numChannels of 0 leaves the audio alone.
    void process (float* const* channels, int numChannels, int numSamples);

private:
    float shave (float x, float floorGain) const;
    void analyseMasking (const float (&signal)[2], const float (&residue)[2], int numChannels);

    double sampleRate = 48000.0;
    double detectorRate = 192000.0;
    int analysisInterval = 4;
    float shaveThreshold = 1.0f;

    Biquad signalBands[2][kNumBands] {};
    Biquad residueBands[2][kNumBands] {};
    float signalEnergy[2][kNumBands] {};
    float residueEnergy[2][kNumBands] {};
    float meanSquare[2] {};
    float peakHold[2] {};

    float signalAttack = 0.0f;
    float signalRelease = 0.0f;
    float residueAttack = 0.0f;
    float residueRelease = 0.0f;
    float meanSquareCoeff = 0.0f;
    float peakRelease = 0.0f;
    float allowanceFall = 0.0f;
    float allowanceRise = 0.0f;

    float allowance = 1.0f;
};
} // namespace korvi::reference
