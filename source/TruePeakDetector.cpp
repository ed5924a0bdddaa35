#include "TruePeakDetector.h"

#include <algorithm>
#include <cmath>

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

int meterFactorFor (double sampleRate)
{
    return sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
}
} // namespace

void TruePeakDetector::prepare (double sampleRate, int newMaximumBlockSize)
{
    path = InstructionSet::active();
    maximumBlockSize = std::max (newMaximumBlockSize, 1);

    const auto taps = fractionalStep<kHalfSampleTaps> (kHalfSampleTaps / 2 - 1, 0.5, kHalfSampleBeta);
    for (size_t k = 0; k < taps.size(); ++k)
        halfSample[k] = static_cast<float> (taps[k]);
    designQuarterSteps();
    designMeterSteps (sampleRate);

    const auto length = (size_t) (kHistory + maximumBlockSize + kSpare);
    for (int c = 0; c < 2; ++c)
    {
        input[c].assign (length, 0.0f);
        halfValues[c].assign (length, 0.0f);
    }
    lastValues.assign ((size_t) (maximumBlockSize + kSpare + 1), 0.0f);
    blockPeaks.assign ((size_t) (maximumBlockSize + kSpare), 0.0f);
    reset();
}

void TruePeakDetector::designQuarterSteps()
{
    for (int r = 1; r < 4; ++r)
    {
        const auto taps = fractionalStep<kQuarterTaps> (kQuarterTaps / 2 - 1, r / 4.0, kQuarterBeta);
        for (size_t k = 0; k < taps.size(); ++k)
            quarterSteps[(size_t) r - 1][k] = static_cast<float> (taps[k]);
    }
}

void TruePeakDetector::designMeterSteps (double sampleRate)
{
    // The meter's upsampled tap j, for the value q / factor after a sample, weighs the input sample
    // (q + 24 - j) / factor after it: 12 taps at 4 times, 24 at 2 times.
    meterFactor = meterFactorFor (sampleRate);
    const int centre = (kMeterTaps - 1) / 2;
    meterSteps = {};
    meterTaps = meterFactor > 1 ? 2 * centre / meterFactor : 0;
    const int behind = meterTaps / 2 - 1;
    for (int q = 1; q < meterFactor; ++q)
        for (int j = q % meterFactor; j < kMeterTaps; j += meterFactor)
        {
            const double hann = 0.5 * (1.0 - std::cos (2.0 * kPi * j / (kMeterTaps - 1)));
            const int row = behind + (q + centre - j) / meterFactor;
            meterSteps[(size_t) q - 1][(size_t) row] = static_cast<float> (sinc ((j - centre) / (double) meterFactor) * hann);
        }
}

void TruePeakDetector::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (input[c].begin(), input[c].end(), 0.0f);
        std::fill (halfValues[c].begin(), halfValues[c].end(), 0.0f);
        previousLastValue[c] = 0.0f;
    }
}

// The half-sample values after the eight window starts `window` ... `window` + 7. Each lane keeps eight running
// sums (sum m over taps m, m + 8, ...) and adds them in a fixed tree.
Lanes TruePeakDetector::halfSampleValues (const float* window) const
{
    Lanes sums[8];
    for (int m = 0; m < 8; ++m)
        sums[m] = splat (0.0f);
    for (int k = 0; k < kHalfSampleTaps; k += 8)
        for (int m = 0; m < 8; ++m)
            sums[m] += halfSample[(size_t) (k + m)] * loadLanes (window + k + m);
    return ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
}

// Lanes: eight neighbouring windows. Each adds its taps in order.
template <int Taps>
Lanes TruePeakDetector::interpolate (const float* window, const float* taps)
{
    Lanes value = splat (0.0f);
    for (int t = 0; t < Taps; ++t)
        value += taps[t] * loadLanes (window + t);
    return value;
}

// A quarter step on the doubled signal, whose window starts FirstOffset doubled samples after the stretch's
// first sample x[0]: even doubled samples are input samples, odd ones half-sample values.
template <int FirstOffset>
Lanes TruePeakDetector::quarterStep (const float* x, const float* half, const float* taps)
{
    Lanes value = splat (0.0f);
    for (int t = 0; t < kQuarterTaps; ++t)
    {
        const int d = FirstOffset + t;
        value += taps[t] * loadLanes (((d & 1) != 0 ? half : x) + (d >> 1));
    }
    return value;
}

// The peak of each lane's stretch: the grid's largest magnitude (the first of equal ones), refined by a parabola
// through it and its neighbours where it is a local maximum, then the meter's reading if that is larger.
template <class Ops>
Lanes TruePeakDetector::stretchPeaks (const Lanes (&grid)[8], Lanes previousLast, Lanes next, Lanes meterPeak)
{
    Lanes gridPeak = splat (0.0f);
    Lanes top = grid[0], left = previousLast, right = grid[1];
    for (int k = 0; k < 8; ++k)
    {
        const Lanes magnitude = absLanes (grid[k]);
        const LaneMask larger = Ops::less (gridPeak, magnitude);
        top = Ops::select (larger, grid[k], top);
        left = Ops::select (larger, k == 0 ? previousLast : grid[k - 1], left);
        right = Ops::select (larger, k == 7 ? next : grid[k + 1], right);
        gridPeak = Ops::max (gridPeak, magnitude);
    }

    const Lanes sign = Ops::select (Ops::less (top, splat (0.0f)), splat (-1.0f), splat (1.0f));
    left = sign * left;
    right = sign * right;
    const Lanes curvature = left - 2.0f * gridPeak + right;
    const Lanes slope = left - right;
    const LaneMask localMaximum = Ops::less (curvature, splat (0.0f)) & Ops::lessOrEqual (left, gridPeak) & Ops::lessOrEqual (right, gridPeak);
    gridPeak = Ops::select (localMaximum, gridPeak - 0.125f * slope * slope / curvature, gridPeak);
    return Ops::max (gridPeak, meterPeak);
}

void TruePeakDetector::processChannelBaseline (int c, const float* samples, int numSamples)
{
    processChannel<Sse2Lanes> (c, samples, numSamples);
}

void TruePeakDetector::processChannelAvx2 (int c, const float* samples, int numSamples)
{
    processChannel<Avx2Lanes> (c, samples, numSamples);
}

template <class Ops>
void TruePeakDetector::processChannel (int c, const float* samples, int numSamples)
{
    float* x = input[c].data();
    float* half = halfValues[c].data();
    std::copy (samples, samples + numSamples, x + kHistory);

    // The half-sample value after x[p] needs the input up to x[p + 32]: the newest sample j gives p = j - 32.
    const int firstHalf = kHistory - kHalfSampleTaps / 2;
    for (int j = 0; j < numSamples; j += kLanes)
        storeLanes (half + firstHalf + j, halfSampleValues (x + firstHalf + j - (kHalfSampleTaps / 2 - 1)));

    // The stretch from x[s] to x[s + 1], s = newest - kLatency, is the doubled signal from 2s to 2s + 2.
    const int meterBehind = meterTaps / 2 - 1;
    lastValues[0] = previousLastValue[c];
    for (int j = 0; j < numSamples; j += kLanes)
    {
        const int s = kHistory + j - kLatency;
        const Lanes first[3] = { quarterStep<-5> (x + s, half + s, quarterSteps[0].data()),
                                 quarterStep<-5> (x + s, half + s, quarterSteps[1].data()),
                                 quarterStep<-5> (x + s, half + s, quarterSteps[2].data()) };
        const Lanes second[3] = { quarterStep<-4> (x + s, half + s, quarterSteps[0].data()),
                                  quarterStep<-4> (x + s, half + s, quarterSteps[1].data()),
                                  quarterStep<-4> (x + s, half + s, quarterSteps[2].data()) };
        const Lanes grid[8] = { loadLanes (x + s), first[0], first[1], first[2], loadLanes (half + s), second[0], second[1], second[2] };
        storeLanes (lastValues.data() + j + 1, grid[7]);

        Lanes meterPeak = splat (0.0f);
        const float* window = x + s - meterBehind;
        if (meterFactor == 4)
        {
            const Lanes m0 = absLanes (interpolate<12> (window, meterSteps[0].data()));
            const Lanes m1 = absLanes (interpolate<12> (window, meterSteps[1].data()));
            const Lanes m2 = absLanes (interpolate<12> (window, meterSteps[2].data()));
            meterPeak = Ops::max (Ops::max (m0, m1), m2);
        }
        else if (meterFactor == 2)
        {
            meterPeak = absLanes (interpolate<kMaxMeterTaps> (window, meterSteps[0].data()));
        }

        const Lanes peak = stretchPeaks<Ops> (grid, loadLanes (lastValues.data() + j), loadLanes (x + s + 1), meterPeak);
        storeLanes (blockPeaks.data() + j, c == 0 ? peak : Ops::max (loadLanes (blockPeaks.data() + j), peak));
    }
    previousLastValue[c] = lastValues[(size_t) numSamples];

    std::copy (x + numSamples, x + numSamples + kHistory, x);
    std::copy (half + numSamples, half + numSamples + kHistory, half);
}

void TruePeakDetector::process (const float* const* channels, int numChannels, int numSamples, float* peaks)
{
    const int count = std::min (numSamples, maximumBlockSize);
    for (int c = 0; c < std::min (numChannels, 2); ++c)
    {
        if (path == InstructionSet::Path::avx2)
            processChannelAvx2 (c, channels[c], count);
        else
            processChannelBaseline (c, channels[c], count);
    }
    std::copy (blockPeaks.begin(), blockPeaks.begin() + count, peaks);
}
