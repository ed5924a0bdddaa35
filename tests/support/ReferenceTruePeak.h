#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace korvi::test
{
// A slow, plain true-peak meter that judges what leaves Korvi, independent of its own detector: a Kaiser-windowed
// sinc in double precision, cut off at Nyquist, `taps` taps per phase on a grid of `phases` values per sample. The
// grid alone would miss the top of a tone near Nyquist by a little, so the largest grid value is refined by a
// parabola through its neighbours. Returns the largest magnitude over all channels, linear.
//
// Only spans that can hold the peak are worked out on the full grid: a first pass on an 8-times grid estimates each
// span's peak, and spans are refined from the highest estimate down until the rest lie 2 % below the largest value
// found. A signal band-limited to a little over half the rate falls by at most 2 % within a sixteenth of a sample
// of its maximum, so no grid value of 8 per sample lies further below it, and the estimate is never lower.
class ReferenceTruePeak
{
public:
    explicit ReferenceTruePeak (int tapCount = 64, int phaseCount = 16, double beta = 8.0)
        : taps (tapCount), phases (phaseCount), coefficients ((size_t) (tapCount * phaseCount))
    {
        constexpr double pi = 3.14159265358979323846;
        const auto i0 = [] (double x) { return std::cyl_bessel_i (0.0, x); };
        coarsePhases = phases / kCoarseCount;
        coarse.resize ((size_t) (taps * kCoarseCount));
        for (int p = 0; p < phases; ++p)
            for (int k = 0; k < taps; ++k)
            {
                // Tap k weights sample n - taps / 2 + 1 + k for the value at n + p / phases.
                const double t = (k - taps / 2 + 1) - p / double (phases);
                const double u = t / (taps / 2);
                const double window = i0 (beta * std::sqrt (std::max (0.0, 1.0 - u * u))) / i0 (beta);
                const double tap = (t == 0.0 ? 1.0 : std::sin (pi * t) / (pi * t)) * window;
                // Stored tap by tap, all phases side by side, so that the phases of one span are summed together.
                coefficients[(size_t) (k * phases + p)] = tap;
                if (p % coarsePhases == 0)
                    coarse[(size_t) (k * kCoarseCount + p / coarsePhases)] = tap;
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
        // Zero padding on both sides, so that the ringing after the last sample counts too. Span m stands for
        // sample m - taps / 2 and its window starts at padded + m + 1.
        std::vector<double> padded ((size_t) (n + 2 * taps + 2), 0.0);
        std::copy (x, x + n, padded.begin() + taps);
        const int spans = n + taps;
        // values[p] = the grid value p / count of a sample after span m's sample, for `count` phases.
        const auto spanValues = [&] (int m, const std::vector<double>& table, int count, double* values) {
            std::fill (values, values + count, 0.0);
            if (m < 0 || m >= spans)
                return;
            const double* window = padded.data() + m + 1;
            for (int k = 0; k < taps; ++k)
                for (int p = 0; p < count; ++p)
                    values[p] += table[(size_t) (k * count + p)] * window[k];
        };

        // The coarse grid, every span's largest value refined by a parabola: within a fraction of a per cent of
        // what the full grid finds there.
        constexpr int coarseCount = kCoarseCount;
        std::vector<double> coarseGrid ((size_t) (spans * coarseCount) + 2, 0.0);
        for (int m = 0; m < spans; ++m)
            spanValues (m, coarse, coarseCount, coarseGrid.data() + 1 + m * coarseCount);
        std::vector<std::pair<double, int>> estimates ((size_t) spans);
        for (int m = 0; m < spans; ++m)
        {
            double estimate = 0.0;
            for (int i = 1 + m * coarseCount; i < 1 + (m + 1) * coarseCount; ++i)
                estimate = std::max (
                    estimate,
                    refinedPeak (coarseGrid[(size_t) i - 1], coarseGrid[(size_t) i], coarseGrid[(size_t) i + 1]));
            estimates[(size_t) m] = { estimate, m };
        }

        // The full grid, span by span from the highest estimate down, until no span left can come near the
        // largest value found.
        std::sort (estimates.begin(), estimates.end(), std::greater<>());
        double peak = 0.0;
        std::vector<double> grid ((size_t) phases + 2);
        for (const auto& [estimate, m] : estimates)
        {
            if (estimate < 0.98 * peak)
                break;
            // The span's grid with the last value of the span before it and the first of the span after it.
            spanValues (m, coefficients, phases, grid.data() + 1);
            grid[0] = singleValue (padded, spans, m - 1, phases - 1);
            grid[(size_t) phases + 1] = singleValue (padded, spans, m + 1, 0);
            for (int i = 1; i <= phases; ++i)
                peak = std::max (peak, refinedPeak (grid[(size_t) i - 1], grid[(size_t) i], grid[(size_t) i + 1]));
        }
        return peak;
    }

    double singleValue (const std::vector<double>& padded, int spans, int m, int p) const
    {
        if (m < 0 || m >= spans)
            return 0.0;
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
            sum += coefficients[(size_t) (k * phases + p)] * padded[(size_t) (m + 1 + k)];
        return sum;
    }

    // The top of the parabola through three neighbouring grid values, where the middle one is the largest.
    static double refinedPeak (double left, double middle, double right)
    {
        const double b = std::abs (middle);
        if (b < std::abs (left) || b < std::abs (right))
            return b;
        const double sign = middle < 0.0 ? -1.0 : 1.0;
        const double a = sign * left, c = sign * right;
        const double curvature = a - 2.0 * b + c;
        return curvature < 0.0 ? b - 0.125 * (a - c) * (a - c) / curvature : b;
    }

    static constexpr int kCoarseCount = 8; // the first pass's grid; phases must be a multiple of it
    int taps, phases, coarsePhases = 1;
    std::vector<double> coefficients, coarse;
};
} // namespace korvi::test
