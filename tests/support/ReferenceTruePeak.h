#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvi::test
{
// A slow, plain true-peak meter that judges what leaves Korvi, independent of its own detector: a Kaiser-windowed
// sinc in double precision, cut off at Nyquist, 64 taps per phase on a 16-times grid. The grid alone would miss the
// top of a tone near Nyquist by up to 0.03 dB, so the largest grid value is refined by a parabola through its
// neighbours (exact to well under 0.001 dB at 16 times). Returns the largest magnitude over all channels, linear.
class ReferenceTruePeak
{
public:
    static constexpr int kPhases = 16;
    static constexpr int kTaps = 64;

    ReferenceTruePeak()
    {
        constexpr double beta = 8.0, pi = 3.14159265358979323846;
        const auto i0 = [] (double x) { return std::cyl_bessel_i (0.0, x); };
        for (int p = 0; p < kPhases; ++p)
            for (int k = 0; k < kTaps; ++k)
            {
                // Tap k weights sample n - kTaps / 2 + 1 + k for the value at n + p / kPhases.
                const double t = (k - kTaps / 2 + 1) - p / double (kPhases);
                const double u = t / (kTaps / 2);
                const double window = i0 (beta * std::sqrt (std::max (0.0, 1.0 - u * u))) / i0 (beta);
                taps[(size_t) (p * kTaps + k)] = (t == 0.0 ? 1.0 : std::sin (pi * t) / (pi * t)) * window;
            }
    }

    double measure (const juce::AudioBuffer<float>& audio) const
    {
        double peak = 0.0;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            peak = std::max (peak, measureChannel (audio.getReadPointer (c), audio.getNumSamples()));
        return peak;
    }

private:
    double measureChannel (const float* x, int n) const
    {
        // Zero padding on both sides, so that the ringing after the last sample counts too.
        std::vector<double> padded ((size_t) (n + 2 * kTaps), 0.0);
        std::copy (x, x + n, padded.begin() + kTaps);
        std::vector<double> grid ((size_t) (n + kTaps) * kPhases);
        for (int m = 0; m < n + kTaps; ++m)
        {
            const double* window = padded.data() + m + 1; // grid point m stands for sample m - kTaps / 2
            for (int p = 0; p < kPhases; ++p)
            {
                double sum = 0.0;
                const double* h = taps.data() + p * kTaps;
                for (int k = 0; k < kTaps; ++k)
                    sum += h[k] * window[k];
                grid[(size_t) (m * kPhases + p)] = sum;
            }
        }
        double peak = 0.0;
        for (size_t i = 1; i + 1 < grid.size(); ++i)
        {
            const double b = std::abs (grid[i]);
            if (b < peak || b < std::abs (grid[i - 1]) || b < std::abs (grid[i + 1]))
                continue;
            const double sign = grid[i] < 0.0 ? -1.0 : 1.0;
            const double a = sign * grid[i - 1], c = sign * grid[i + 1];
            const double curvature = a - 2.0 * b + c;
            peak = std::max (peak, curvature < 0.0 ? b - 0.125 * (a - c) * (a - c) / curvature : b);
        }
        return peak;
    }

    std::vector<double> taps = std::vector<double> ((size_t) (kPhases * kTaps));
};
} // namespace korvi::test
