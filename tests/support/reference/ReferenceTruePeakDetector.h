#pragma once

#include "TruePeakDetector.h"

#include <array>

namespace korvi::reference
{
// The true-peak detector written to be read beside its description, one sample and one span at a time: the
// half-sample value the newest sample completes, the 8-times grid of the span from the quarter steps on the
// doubled signal, the grid's top refined by a parabola, the meter-style reading and the standard's table filter. The plug-in's
// TruePeakDetector computes exactly the same bits, eight spans at once.
class TruePeakDetector
{
public:
    void prepare (double sampleRate);
    void reset();
    // Takes the newest sample of each channel; returns the true peak, over the channels, of the span that
    // starts getLatencySamples() samples before it.
    float processSample (const float (&newest)[2], int channels);

    static int getLatencySamples() { return kLatency; }

private:
    static constexpr int kLatency = ::TruePeakDetector::kLatency;
    // The newest input samples, oldest first: the half-sample interpolator's window, which reaches back furthest.
    static constexpr int kInputHistory = ::TruePeakDetector::kHalfSampleTaps;
    // The half-sample values between x[s - 3] and x[s + 4] that the quarter steps of the span from x[s] use.
    static constexpr int kHalfHistory = 7;

    struct Channel
    {
        std::array<float, kInputHistory> input {};
        std::array<float, kHalfHistory> half {};
        float previousLast = 0.0f;

        // x[s + m] and the half-sample value between x[s + m] and x[s + m + 1], for the span s.
        float x (int m) const { return input[(size_t) (kInputHistory - 1 - kLatency + m)]; }
        float halfAfter (int m) const { return half[(size_t) (kHalfHistory - 4 + m)]; }
        // The doubled signal at 2s + d: input samples at even places, half-sample values at odd ones.
        float doubled (int d) const { return (d & 1) != 0 ? halfAfter (d >> 1) : x (d / 2); }
    };

    float halfSampleValue (const Channel& channel) const;
    float spanPeak (Channel& channel) const;
    float meterReading (const Channel& channel) const;
    float tableReading (const Channel& channel) const;

    ::TruePeakDetector::Taps taps;
    Channel channels[2];
};
} // namespace korvi::reference
