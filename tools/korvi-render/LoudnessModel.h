#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// A quick forecast of the output's integrated loudness at every step of the gain, from one pass over the input,
// for the loudness target's search to aim with. It keeps the input's K-weighted energy and sample peak over 2 ms
// slices (about 14 MB an hour) and, for each gain, stands in for the chain with a plain look-ahead limiter: the
// gain that brings the coming 5 ms's peak to the ceiling, released over 55 ms. It is a forecast, not a
// measurement: it misses the shaver, the low cut and the true-peak guard, so it runs a few tenths of a LU off;
// the search corrects it by what it measures.
class LoudnessModel
{
public:
    LoudnessModel (int channels, double sampleRate);

    void add (const juce::AudioBuffer<float>& block, int start, int n);

    // LUFS at steps 0, 0.1, ... 24 dB; -infinity where nothing passes the absolute gate. Several models forecast
    // their streams played one after the other (an album's loudness).
    std::vector<double> loudnessCurve() const;
    static std::vector<double> loudnessCurveOf (const std::vector<const LoudnessModel*>& models);

private:
    struct Biquad
    {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;

        double run (double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void appendGatingBlocks (double gain, std::vector<double>& blocks) const; // mean square per gating block

    std::vector<Biquad> shelf, highPass; // the K-weighting, per channel
    int sliceLength;
    int inSlice = 0;
    float sliceEnergy = 0.0f, slicePeak = 0.0f;
    std::vector<float> energy, peak; // per slice
};
