#include "TruePeakDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Window shapes, chosen by measuring the whole chain against a 256-sample reference interpolator: the long step
// needs a narrow transition at Nyquist (flat to 0.49 of the rate), the short one only a flat passband up to half
// its own Nyquist.
constexpr double kHalfSampleBeta = 6.0;
constexpr double kQuarterBeta = 5.0;
// The meter-style grid: a 49-tap Hann-windowed sinc at 4 times below 96 kHz, 2 times below 192 kHz, none above.
constexpr int kMeterTaps = 49;

double sinc (double x) { return x == 0.0 ? 1.0 : std::sin (kPi * x) / (kPi * x); }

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

// ITU-R BS.1770-4 Annex 2: the 48-tap interpolation filter as the standard prints it, one row per phase.
constexpr double kTableFilter[4][TruePeakDetector::kTableTaps] = {
    { 0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
      0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500 },
    { -0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
      0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375 },
    { -0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
      0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875 },
    { -0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
      0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750 },
};

int meterFactorFor (double sampleRate) { return sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1; }
} // namespace

TruePeakDetector::Taps TruePeakDetector::designTaps (double sampleRate)
{
    Taps taps;
    const auto half = fractionalStep<kHalfSampleTaps> (kHalfSampleTaps / 2 - 1, 0.5, kHalfSampleBeta);
    // The window is symmetric about the half-sample point; the mirrored taps are copied so that they are equal to
    // the bit, which lets each pair of samples share one multiplication.
    for (size_t k = 0; k < half.size() / 2; ++k)
        taps.halfSample[k] = taps.halfSample[half.size() - 1 - k] = static_cast<float> (half[k]);

    for (int r = 1; r < 4; ++r)
    {
        const auto quarter = fractionalStep<kQuarterTaps> (kQuarterTaps / 2 - 1, r / 4.0, kQuarterBeta);
        for (size_t k = 0; k < quarter.size(); ++k)
            taps.quarterSteps[r - 1][k] = static_cast<float> (quarter[k]);
    }

    // The meter's upsampled tap j, for the value q / factor after a sample, weighs the input sample
    // (q + 24 - j) / factor after it: 12 taps at 4 times, 24 at 2 times.
    const int factor = meterFactorFor (sampleRate);
    const int centre = (kMeterTaps - 1) / 2;
    taps.meterFactor = factor;
    taps.meterTaps = factor > 1 ? 2 * centre / factor : 0;
    const int behind = taps.meterTaps / 2 - 1;
    for (int q = 1; q < factor; ++q)
        for (int j = q % factor; j < kMeterTaps; j += factor)
        {
            const double hann = 0.5 * (1.0 - std::cos (2.0 * kPi * j / (kMeterTaps - 1)));
            const int row = behind + (q + centre - j) / factor;
            taps.meterSteps[q - 1][row] = static_cast<float> (sinc ((j - centre) / (double) factor) * hann);
        }

    // The standard's phase p weighs x[n - k] by its tap k; with n = s + 6 its values fall between x[s] and
    // x[s + 1]. Stored in window order, oldest sample first.
    for (int p = 0; p < 4; ++p)
        for (int t = 0; t < kTableTaps; ++t)
            taps.tableSteps[p][t] = static_cast<float> (kTableFilter[p][kTableTaps - 1 - t]);
    return taps;
}

void TruePeakDetector::prepare (double sampleRate, int newMaximumBlockSize)
{
    processChannelOnPath = Dispatch::entry<Kernel> (InstructionSet::active());
    maximumBlockSize = std::max (newMaximumBlockSize, 1);

    const Taps taps = designTaps (sampleRate);
    for (int k = 0; k < kHalfSampleTaps / 2; ++k)
        halfSample[k] = splat (taps.halfSample[(size_t) k]);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < kQuarterTaps; ++k)
            quarterSteps[r][k] = splat (taps.quarterSteps[r][k]);
    meterFactor = taps.meterFactor;
    meterTaps = taps.meterTaps;
    for (int q = 0; q < 3; ++q)
        for (int k = 0; k < kMaxMeterTaps; ++k)
            meterSteps[q][k] = splat (taps.meterSteps[q][k]);
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < kTableTaps; ++k)
            tableSteps[p][k] = splat (taps.tableSteps[p][k]);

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

void TruePeakDetector::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (input[c].begin(), input[c].end(), 0.0f);
        std::fill (halfValues[c].begin(), halfValues[c].end(), 0.0f);
        previousLastValue[c] = 0.0f;
    }
}

// The half-sample values after the eight window starts `window` ... `window` + 7. The taps are symmetric, so tap k
// weighs the sum of the samples k and 191 - k. Each lane keeps eight running sums (sum m over the pairs m, m + 8,
// ...) and adds them in a fixed tree.
Lanes TruePeakDetector::halfSampleValues (const float* window) const
{
    Lanes sums[8];
    for (int m = 0; m < 8; ++m)
        sums[m] = splat (0.0f);
#pragma GCC unroll 12
    for (int k = 0; k < kHalfSampleTaps / 2; k += 8)
        for (int m = 0; m < 8; ++m)
            sums[m] += halfSample[k + m]
                * (loadLanes (window + k + m) + loadLanes (window + kHalfSampleTaps - 1 - k - m));
    return ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
}

// The three quarter steps after the span's first sample x[0] (first) and after its half-sample value (second),
// on the doubled signal: even doubled samples are input samples, odd ones half-sample values. The windows start
// 5 and 4 doubled samples before them. Lanes: eight neighbouring spans. Each of the 13 windows is loaded once
// and serves every step that uses it; each step still adds its taps in order.
void TruePeakDetector::quarterStepValues (const float* x, const float* half, Lanes (&first)[3], Lanes (&second)[3]) const
{
    for (int r = 0; r < 3; ++r)
        first[r] = second[r] = splat (0.0f);
#pragma GCC unroll 16
    for (int d = -5; d < kQuarterTaps - 4; ++d)
    {
        const Lanes window = loadLanes (((d & 1) != 0 ? half : x) + (d >> 1));
        for (int r = 0; r < 3; ++r)
        {
            if (d + 5 < kQuarterTaps)
                first[r] += quarterSteps[r][d + 5] * window;
            if (d + 4 >= 0)
                second[r] += quarterSteps[r][d + 4] * window;
        }
    }
}

// A meter's reading: the largest magnitude of its Steps steps, each over the same Taps windows, in order.
template <class Ops, int Taps, int Steps, int Columns>
Lanes TruePeakDetector::meterPeak (const Lanes (*steps)[Columns], const float* window)
{
    Lanes values[Steps];
    for (int q = 0; q < Steps; ++q)
        values[q] = splat (0.0f);
#pragma GCC unroll 24
    for (int t = 0; t < Taps; ++t)
    {
        const Lanes samples = loadLanes (window + t);
        for (int q = 0; q < Steps; ++q)
            values[q] += steps[q][t] * samples;
    }
    Lanes peak = absLanes (values[0]);
    for (int q = 1; q < Steps; ++q)
        peak = Ops::max (peak, absLanes (values[q]));
    return peak;
}

// The peak of each lane's span: the grid's largest magnitude (the first of equal ones), refined by a parabola
// through it and its neighbours where it is a local maximum, then the meter's reading if that is larger.
template <class Ops>
Lanes TruePeakDetector::spanPeaks (const Lanes (&grid)[8], Lanes previousLast, Lanes next, Lanes meterReading)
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
    const LaneMask localMaximum = Ops::less (curvature, splat (0.0f)) & Ops::lessOrEqual (left, gridPeak)
        & Ops::lessOrEqual (right, gridPeak);
    gridPeak = Ops::select (localMaximum, gridPeak - 0.125f * slope * slope / curvature, gridPeak);
    return Ops::max (gridPeak, meterReading);
}

template <class Ops>
struct TruePeakDetector::Kernel
{
    KORVI_ALWAYS_INLINE static void run (TruePeakDetector& detector, int channel, const float* samples, int numSamples)
    {
        detector.processChannel<Ops> (channel, samples, numSamples);
    }
};

template <class Ops>
void TruePeakDetector::processChannel (int c, const float* samples, int numSamples)
{
    float* x = input[c].data();
    float* half = halfValues[c].data();
    std::copy (samples, samples + numSamples, x + kHistory);

    // The half-sample value after x[p] needs the input up to x[p + 96]: the newest sample j gives p = j - 96.
    const int firstHalf = kHistory - kHalfSampleTaps / 2;
    for (int j = 0; j < numSamples; j += kLanes)
        storeLanes (half + firstHalf + j, halfSampleValues (x + firstHalf + j - (kHalfSampleTaps / 2 - 1)));

    // The span from x[s] to x[s + 1], s = newest - kLatency, is the doubled signal from 2s to 2s + 2.
    const int meterBehind = meterTaps / 2 - 1;
    lastValues[0] = previousLastValue[c];
    for (int j = 0; j < numSamples; j += kLanes)
    {
        const int s = kHistory + j - kLatency;
        Lanes first[3], second[3];
        quarterStepValues (x + s, half + s, first, second);
        const Lanes grid[8] = { loadLanes (x + s),    first[0],  first[1],  first[2],
                                loadLanes (half + s), second[0], second[1], second[2] };
        storeLanes (lastValues.data() + j + 1, grid[7]);

        const float* window = x + s - meterBehind;
        const Lanes meter = meterFactor == 4 ? meterPeak<Ops, 12, 3> (meterSteps, window)
            : meterFactor == 2               ? meterPeak<Ops, kMaxMeterTaps, 1> (meterSteps, window)
                                             : splat (0.0f);
        const Lanes table = meterPeak<Ops, kTableTaps, 4> (tableSteps, x + s - 5);

        const Lanes peak = spanPeaks<Ops> (grid, loadLanes (lastValues.data() + j), loadLanes (x + s + 1),
                                           Ops::max (meter, table));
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
        processChannelOnPath (*this, c, channels[c], count);
    }
    std::copy (blockPeaks.begin(), blockPeaks.begin() + count, peaks);
}
