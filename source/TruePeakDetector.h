#pragma once

#include "Lanes.h"
#include "PathDispatch.h"

#include <array>
#include <vector>

// Measures the true (inter-sample) peak of one or two channels, sample by sample, with linear-phase
// interpolators that only measure: nothing is converted back.
//
// Three readings are taken of each span between two neighbouring samples, and the largest one counts:
// - an 8-times grid in two steps, both Kaiser-windowed sincs: a long half-sample interpolator over 192 samples, cut
//   off at the input's Nyquist frequency and flat to 0.49 of the rate (which is what it takes to read bright
//   material, and noise near Nyquist, as long reference interpolators do), then a short 4-times one on the doubled
//   signal, whose content lies far below its own Nyquist. The grid's largest value is refined by a parabola
//   through its neighbours, since the grid alone misses the top of a tone near Nyquist by up to 0.14 dB;
// - the short 4-times (2-times from 96 kHz) Hann-windowed sinc of BS.1770-style meters, which on dense,
//   full-band material reads some peaks higher than the ideal reconstruction does;
// - the 48-tap table filter that BS.1770 prints, whose phases differ in gain (at low frequencies from -0.24 to
//   +0.014 dB), so that it reads some peaks higher than any sinc does.
// Holding the last two as well keeps a master under the ceiling on the meters that delivery checks use, not only
// on an ideal one.
//
// Eight neighbouring samples are worked on at once, one per lane; every lane computes exactly what the sample on
// its own would.
class TruePeakDetector
{
public:
    void prepare (double sampleRate, int maximumBlockSize);
    void reset();

    // peaks[j] = the true peak, over the channels, of the span that starts `getLatencySamples()` samples before
    // sample j. At most two channels and the prepared block size.
    void process (const float* const* channels, int numChannels, int numSamples, float* peaks);

    int getLatencySamples() const { return kLatency; }

    static constexpr int kHalfSampleTaps = 192;
    static constexpr int kQuarterTaps = 12;
    static constexpr int kMaxMeterTaps = 24;
    static constexpr int kTableTaps = 12;
    // The half-sample value at x + 1/2 needs 96 samples after x; the last quarter step of a span needs the
    // half-sample value 3 samples further on.
    static constexpr int kLatency = kHalfSampleTaps / 2 + kQuarterTaps / 4;

    // The interpolators' taps for a sample rate, in float.
    struct Taps
    {
        // The half-sample value between x[p] and x[p + 1], from x[p - 95] ... x[p + 96].
        std::array<float, kHalfSampleTaps> halfSample {};
        // The quarter steps r = 1, 2, 3 on the doubled signal, [r - 1][tap], from the 12 doubled samples that
        // start 5 before the value they step from.
        float quarterSteps[3][kQuarterTaps] {};
        // The meter's steps q / meterFactor after x[s], [q - 1][tap], from the meterTaps input samples that start
        // meterTaps / 2 - 1 before x[s]; none at a factor of 1.
        int meterFactor = 1;
        int meterTaps = 0;
        float meterSteps[3][kMaxMeterTaps] {};
        // The four phases of BS.1770's table filter, [phase][tap], from the 12 input samples x[s - 5] ... x[s + 6]:
        // its values at about s + 1/8, s + 3/8, s + 5/8 and s + 7/8.
        float tableSteps[4][kTableTaps] {};
    };
    static Taps designTaps (double sampleRate);

private:
    // The detector's loops on the lanes of one instruction path; prepare picks the entry for the active path.
    template <class Ops>
    struct Kernel;
    using Dispatch = PathDispatch<void (TruePeakDetector&, int, const float*, int)>;
    template <class Ops>
    KORVI_ALWAYS_INLINE void processChannel (int channel, const float* samples, int numSamples);
    KORVI_ALWAYS_INLINE Lanes halfSampleValues (const float* window) const;
    KORVI_ALWAYS_INLINE void quarterStepValues (const float* x, const float* half, Lanes (&first)[3],
                                                Lanes (&second)[3]) const;
    template <class Ops, int Taps, int Steps, int Columns>
    KORVI_ALWAYS_INLINE static Lanes meterPeak (const Lanes (*steps)[Columns], const float* window);
    template <class Ops>
    KORVI_ALWAYS_INLINE static Lanes spanPeaks (const Lanes (&grid)[8], Lanes previousLast, Lanes next,
                                                Lanes meterReading);

    // Samples kept from block to block: enough for the longest window behind the oldest span.
    static constexpr int kHistory = kHalfSampleTaps;
    // Room after the newest sample for the lanes of a last, partly filled group of eight; what they compute is
    // dropped.
    static constexpr int kSpare = kLanes;

    Dispatch::Entry processChannelOnPath = nullptr;
    int maximumBlockSize = 0;
    int meterFactor = 1;
    int meterTaps = 0;
    // The first half of the symmetric half-sample taps, each in all lanes.
    Lanes halfSample[kHalfSampleTaps / 2] {};
    // The quarter steps r = 1, 2, 3 on the doubled signal, [r - 1][tap], and the meter's steps q / factor,
    // [q - 1][tap]; each tap in all lanes.
    Lanes quarterSteps[3][kQuarterTaps] {};
    Lanes meterSteps[3][kMaxMeterTaps] {};
    Lanes tableSteps[4][kTableTaps] {};
    // Per channel: the input, and the half-sample values (halfValues[p] lies between input[p] and input[p + 1]),
    // each with kHistory samples before the block.
    std::vector<float> input[2];
    std::vector<float> halfValues[2];
    // The last grid value of every span of the block, after the previous block's last: the left neighbour of
    // each span's first.
    std::vector<float> lastValues;
    std::vector<float> blockPeaks;
    float previousLastValue[2] {};
};
