#pragma once

#include <array>
#include <vector>

// Measures the true (inter-sample) peak of one or two channels, sample by sample, with linear-phase
// interpolators that only measure: nothing is converted back.
//
// Two readings are taken of each stretch between two neighbouring samples, and the larger one counts:
// - an 8-times grid in two steps, both Kaiser-windowed sincs: a long half-sample interpolator cut off at the
//   input's Nyquist frequency (which is what it takes to read dense, bright material as an ideal reconstruction
//   does), then a short 4-times one on the doubled signal, whose content lies far below its own Nyquist. The
//   grid's largest value is refined by a parabola through its neighbours, since the grid alone misses the top of
//   a tone near Nyquist by up to 0.14 dB;
// - the short 4-times (2-times from 96 kHz) Hann-windowed sinc of BS.1770-style meters, which on dense,
//   full-band material reads some peaks higher than the ideal reconstruction does. Holding it too keeps a master
//   under the ceiling on the meters that delivery checks use, not only on an ideal one.
class TruePeakDetector
{
public:
    void prepare (double sampleRate, int maximumBlockSize);
    void reset();

    // peaks[j] = the true peak, over the channels, of the stretch that starts `getLatencySamples()` samples before
    // sample j. At most two channels and the prepared block size.
    void process (const float* const* channels, int numChannels, int numSamples, float* peaks);

    int getLatencySamples() const { return kLatency; }

    static constexpr int kHalfSampleTaps = 64;
    static constexpr int kQuarterTaps = 12;
    static constexpr int kMaxMeterTaps = 24;
    // The half-sample value at x + 1/2 needs 32 samples after x; the last quarter step of a stretch needs the
    // half-sample value 3 samples further on.
    static constexpr int kLatency = kHalfSampleTaps / 2 + kQuarterTaps / 4;

private:
    // Four float lanes side by side (SSE on x86-64, plain code elsewhere). Each lane does exactly the scalar
    // arithmetic, in the same order, so the result does not depend on how wide the instructions are.
    using Quad = float __attribute__ ((vector_size (16)));

    void designQuarterSteps();
    void designMeterSteps (double sampleRate);
    void processChannel (int channel, const float* input, int numSamples, float* peaks);
    float halfSampleValue (const float* window) const;
    static Quad load4 (const float* values);
    template <int Taps>
    static Quad interpolate4 (const float* window, const Quad* rows);
    static float stretchPeak (const std::array<float, 8>& grid, float previousLast, float next, float meterPeak);

    // Samples kept from block to block: enough for the longest window behind the oldest stretch.
    static constexpr int kHistory = kHalfSampleTaps;

    int maximumBlockSize = 0;
    int meterTaps = 0;
    std::array<Quad, kHalfSampleTaps / 4> halfSample {}; // taps 4k ... 4k + 3 in row k
    std::array<Quad, kQuarterTaps> quarterSteps {}; // lanes: 1/4, 2/4, 3/4, unused
    std::array<Quad, kMaxMeterTaps> meterSteps {};  // lanes: the meter's steps between two samples, zero when unused
    // Per channel: the input, and the signal at twice the rate (input samples interleaved with half-sample values),
    // each with kHistory samples before the block.
    std::vector<float> input[2];
    std::vector<float> doubled[2];
    // Per channel: the previous stretch's last grid value, the left neighbour of this stretch's first.
    float previousLastValue[2] {};
};
