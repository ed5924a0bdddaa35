#include "TruePeakDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Window shapes, chosen by measuring the whole chain against a long reference interpolator: the long step needs
// a narrow transition at Nyquist, the short one only a flat passband up to half its own Nyquist.
constexpr double kHalfSampleBeta = 8.0;
constexpr double kQuarterBeta = 5.0;
// The meter-style grid: a 49-tap Hann-windowed sinc at 4 times below 96 kHz, 2 times below 192 kHz, none above.
constexpr int kMeterTaps = 49;

double sinc (double x)
{
    return x == 0.0 ? 1.0 : std::sin (kPi * x) / (kPi * x);
}

double kaiser (double u, double beta)
{
    const double inside = std::max (0.0, 1.0 - u * u);
    return std::cyl_bessel_i (0.0, beta * std::sqrt (inside)) / std::cyl_bessel_i (0.0, beta);
}

// Kaiser-windowed sinc taps for the value `fraction` of a sample after window sample `centre`, normalised to
// unity gain at DC so that no step reads a steady level differently.
template <size_t N>
std::array<double, N> fractionalStep (int centre, double fraction, double beta)
{
    std::array<double, N> taps {};
    double sum = 0.0;
    for (size_t k = 0; k < N; ++k)
    {
        const double t = (double) ((int) k - centre) - fraction;
        taps[k] = sinc (t) * kaiser (t / (N / 2.0), beta);
        sum += taps[k];
    }
    for (auto& tap : taps)
        tap /= sum;
    return taps;
}

int meterFactor (double sampleRate)
{
    return sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
}
} // namespace

void TruePeakDetector::prepare (double sampleRate, int newMaximumBlockSize)
{
    maximumBlockSize = std::max (newMaximumBlockSize, 1);

    const auto taps = fractionalStep<kHalfSampleTaps> (kHalfSampleTaps / 2 - 1, 0.5, kHalfSampleBeta);
    for (size_t k = 0; k < taps.size(); ++k)
        halfSample[k / 4][k % 4] = static_cast<float> (taps[k]);
    designQuarterSteps();
    designMeterSteps (sampleRate);

    for (int c = 0; c < 2; ++c)
    {
        input[c].assign ((size_t) (kHistory + maximumBlockSize), 0.0f);
        doubled[c].assign ((size_t) (2 * (kHistory + maximumBlockSize)), 0.0f);
    }
    reset();
}

void TruePeakDetector::designQuarterSteps()
{
    quarterSteps = {};
    for (int r = 1; r < 4; ++r)
    {
        const auto taps = fractionalStep<kQuarterTaps> (kQuarterTaps / 2 - 1, r / 4.0, kQuarterBeta);
        for (size_t k = 0; k < taps.size(); ++k)
            quarterSteps[k][(size_t) r - 1] = static_cast<float> (taps[k]);
    }
}

void TruePeakDetector::designMeterSteps (double sampleRate)
{
    // The meter's upsampled tap j, for the value q / factor after a sample, weighs the input sample
    // (q + 24 - j) / factor after it: 12 taps at 4 times, 24 at 2 times.
    const int factor = meterFactor (sampleRate);
    const int centre = (kMeterTaps - 1) / 2;
    meterSteps = {};
    meterTaps = factor > 1 ? 2 * centre / factor : 0;
    const int behind = meterTaps / 2 - 1;
    for (int q = 1; q < factor; ++q)
        for (int j = q % factor; j < kMeterTaps; j += factor)
        {
            const double hann = 0.5 * (1.0 - std::cos (2.0 * kPi * j / (kMeterTaps - 1)));
            const int row = behind + (q + centre - j) / factor;
            meterSteps[(size_t) row][(size_t) q - 1] = static_cast<float> (sinc ((j - centre) / (double) factor) * hann);
        }
}

void TruePeakDetector::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (input[c].begin(), input[c].end(), 0.0f);
        std::fill (doubled[c].begin(), doubled[c].end(), 0.0f);
        previousLastValue[c] = 0.0f;
    }
}

TruePeakDetector::Quad TruePeakDetector::load4 (const float* values)
{
    Quad quad;
    std::memcpy (&quad, values, sizeof (quad));
    return quad;
}

// Eight running sums side by side, then added in a fixed order: the same bits however wide the instructions are.
float TruePeakDetector::halfSampleValue (const float* window) const
{
    Quad low {}, high {}; // sums 0 to 3 and 4 to 7
    for (int k = 0; k < kHalfSampleTaps; k += 8)
    {
        low += halfSample[(size_t) k / 4] * load4 (window + k);
        high += halfSample[(size_t) k / 4 + 1] * load4 (window + k + 4);
    }
    return ((low[0] + high[0]) + (low[1] + high[1])) + ((low[2] + high[2]) + (low[3] + high[3]));
}

// Four values at once from one window; each lane adds its taps in order.
template <int Taps>
TruePeakDetector::Quad TruePeakDetector::interpolate4 (const float* window, const Quad* rows)
{
    Quad values {};
    for (int t = 0; t < Taps; ++t)
        values += rows[t] * window[t];
    return values;
}

float TruePeakDetector::stretchPeak (const std::array<float, 8>& grid, float previousLast, float next, float meterPeak)
{
    float gridPeak = 0.0f;
    int top = 0;
    for (int k = 0; k < 8; ++k)
    {
        const float magnitude = std::abs (grid[(size_t) k]);
        top = magnitude > gridPeak ? k : top;
        gridPeak = std::max (gridPeak, magnitude);
    }

    // The top of a peak between two grid values: a parabola through the largest value and its neighbours, when
    // it is a local maximum (otherwise the top lies in the neighbouring stretch, which refines it itself).
    const float sign = grid[(size_t) top] < 0.0f ? -1.0f : 1.0f;
    const float left = sign * (top == 0 ? previousLast : grid[(size_t) top - 1]);
    const float right = sign * (top == 7 ? next : grid[(size_t) top + 1]);
    const float curvature = left - 2.0f * gridPeak + right;
    if (curvature < 0.0f && left <= gridPeak && right <= gridPeak)
    {
        const float slope = left - right;
        gridPeak -= 0.125f * slope * slope / curvature;
    }
    return std::max (gridPeak, meterPeak);
}

void TruePeakDetector::processChannel (int c, const float* samples, int numSamples, float* peaks)
{
    float* x = input[c].data();
    float* y = doubled[c].data();
    const int meterBehind = meterTaps / 2 - 1;

    for (int j = 0; j < numSamples; ++j)
    {
        const int newest = kHistory + j;
        x[newest] = samples[j];
        y[2 * newest] = samples[j];
        const int halfStep = newest - kHalfSampleTaps / 2;
        y[2 * halfStep + 1] = halfSampleValue (x + halfStep - (kHalfSampleTaps / 2 - 1));

        // The stretch from sample s to s + 1 is y[2s] to y[2s + 2] at twice the rate.
        const int s = newest - kLatency;
        const int quarterBehind = kQuarterTaps / 2 - 1;
        const Quad first = interpolate4<kQuarterTaps> (y + 2 * s - quarterBehind, quarterSteps.data());
        const Quad second = interpolate4<kQuarterTaps> (y + 2 * s + 1 - quarterBehind, quarterSteps.data());
        const std::array<float, 8> grid { x[s], first[0], first[1], first[2], y[2 * s + 1], second[0], second[1], second[2] };

        float meterPeak = 0.0f;
        if (meterTaps > 0)
        {
            const float* window = x + s - meterBehind;
            const Quad meter = meterTaps == 12 ? interpolate4<12> (window, meterSteps.data())
                                               : interpolate4<kMaxMeterTaps> (window, meterSteps.data());
            meterPeak = std::max (std::max (std::abs (meter[0]), std::abs (meter[1])), std::abs (meter[2]));
        }

        const float peak = stretchPeak (grid, previousLastValue[c], x[s + 1], meterPeak);
        previousLastValue[c] = grid[7];
        peaks[j] = c == 0 ? peak : std::max (peaks[j], peak);
    }

    std::copy (x + numSamples, x + numSamples + kHistory, x);
    std::copy (y + 2 * numSamples, y + 2 * (numSamples + kHistory), y);
}

void TruePeakDetector::process (const float* const* channels, int numChannels, int numSamples, float* peaks)
{
    const int count = std::min (numSamples, maximumBlockSize);
    for (int c = 0; c < std::min (numChannels, 2); ++c)
        processChannel (c, channels[c], count, peaks);
}
