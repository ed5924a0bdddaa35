#include "TruePeakMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2_MATH__
#include <xmmintrin.h>
#endif

namespace
{
constexpr unsigned kTaps = 49;
// The library leaves out coefficients no larger than this.
constexpr double kAlmostZero = 0.000001;

// Sixteen neighbouring values in doubles, two to a register, as independent sums for the CPU to overlap; each lane
// adds its own products in the library's order.
using Doubles = double __attribute__ ((vector_size (16)));
constexpr int kPairs = 8;
constexpr int kWidth = 2 * kPairs;

Doubles magnitudeMax (Doubles largest, Doubles values)
{
    const Doubles magnitudes = values < 0.0 ? -values : values;
    return largest < magnitudes ? magnitudes : largest;
}

// Where SSE does the float maths the library turns flush-to-zero on while it measures, so that an interpolated
// value below the smallest normal float reads as 0.
struct FlushToZero
{
#ifdef __SSE2_MATH__
    unsigned saved = _mm_getcsr();
    FlushToZero() { _mm_setcsr (saved | _MM_FLUSH_ZERO_ON); }
    ~FlushToZero() { _mm_setcsr (saved); }
#endif
};
} // namespace

TruePeakMeter::TruePeakMeter (int channels, double sampleRate)
    : samples ((size_t) channels), peaks ((size_t) channels, 0.0), lastPeaks ((size_t) channels, 0.0)
{
    const unsigned factor = sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
    if (factor == 1)
        return;
    // The library's design, expression for expression.
    phases.resize (factor);
    for (unsigned j = 0; j < kTaps; j++)
    {
        const double m = (double) j - (double) (kTaps - 1) / 2.0;
        double c = 1.0;
        if (std::fabs (m) > kAlmostZero)
            c = std::sin (m * M_PI / factor) / (m * M_PI / factor);
        c *= 0.5 * (1 - std::cos (2 * M_PI * j / (kTaps - 1)));
        if (std::fabs (c) > kAlmostZero)
        {
            phases[j % factor].delays.push_back ((int) (j / factor));
            phases[j % factor].coefficients.push_back (c);
            history = std::max (history, (int) (j / factor));
        }
    }
}

void TruePeakMeter::add (const float* const* channels, int start, int frames)
{
    std::fill (lastPeaks.begin(), lastPeaks.end(), 0.0);
    if (phases.empty() || frames <= 0)
        return;
    const FlushToZero flushToZero;
    // Room for a last group of values that runs past the block; what they read is never counted.
    const auto length = (size_t) (history + frames + kWidth);
    for (size_t c = 0; c < samples.size(); ++c)
    {
        auto& channel = samples[c];
        if (channel.size() < length)
            channel.resize (length, 0.0);
        for (int i = 0; i < frames; ++i)
            channel[(size_t) (history + i)] = channels[c][start + i];

        lastPeaks[c] = channelPeak (channel.data() + history, frames);
        peaks[c] = std::max (peaks[c], lastPeaks[c]);
        std::copy (channel.begin() + frames, channel.begin() + frames + history, channel.begin());
    }
}

// The largest magnitude is taken of the sums in doubles and rounded to float once: rounding, and flushing to zero,
// keep the order of magnitudes, so that is the largest of the library's float values.
float TruePeakMeter::channelPeak (const double* newest, int frames)
{
    Doubles largest[kPairs] = {};
    double tailLargest = 0.0;
    for (const auto& phase : phases)
    {
        const auto taps = phase.delays.size();
        for (int i = 0; i < frames; i += kWidth)
        {
            Doubles sums[kPairs] = {};
            for (size_t t = 0; t < taps; ++t)
            {
                const double* window = newest + i - phase.delays[t];
                const double coefficient = phase.coefficients[t];
                for (int p = 0; p < kPairs; ++p)
                {
                    Doubles pair;
                    std::memcpy (&pair, window + 2 * p, sizeof (pair));
                    sums[p] += pair * coefficient;
                }
            }
            if (i + kWidth <= frames)
            {
                for (int p = 0; p < kPairs; ++p)
                    largest[p] = magnitudeMax (largest[p], sums[p]);
            }
            else // the lanes past the block's end read nothing that counts
            {
                for (int k = 0; k < frames - i; ++k)
                    tailLargest = std::max (tailLargest, std::abs (sums[k / 2][k % 2]));
            }
        }
    }
    double peak = tailLargest;
    for (const auto& pair : largest)
        peak = std::max ({ peak, pair[0], pair[1] });
    return (float) peak;
}
