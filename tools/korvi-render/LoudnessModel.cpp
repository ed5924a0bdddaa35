/*
 * Forecasts the output's integrated loudness at every gain step from one pass over the input. add
 * runs each channel through its own K-weighting filters and packs the weighted energy and the raw
 * sample peak into 2 ms slices. appendGatingBlocks replays those slices at one gain through a
 * simple look-ahead limiter and sums them into 100 ms hops and 400 ms gating blocks.
 * loudnessCurveOf then gates the pooled blocks of one or more models at each step. All input must
 * be added before a curve is asked for, and frames of a slice left unfinished at the end are never
 * stored.
 */
#include "LoudnessModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// At 48 kHz the constructor rounds this to 96 frames per slice.
constexpr double kSliceSeconds = 0.002;
constexpr int kSlicesPerGatingBlock = 200; // 400 ms, overlapping by 75 %
// A hop is 50 slices (100 ms), and a new gating block starts every hop.
constexpr int kSlicesPerHop = 50;
constexpr int kLookAheadSlices = 3; // 5 ms, rounded up
constexpr double kReleaseSeconds = 0.055;
constexpr double kCeiling = 0.98855309465693886; // -0.1 dBFS
// Steps 0 to 240 of 0.1 dB each, covering 0 to 24 dB.
constexpr int kSteps = 241;

// A mean square of 0 gives -infinity, which no gate lets through.
double lufsOf (double meanSquare) { return -0.691 + 10.0 * std::log10 (meanSquare); }
} // namespace

// The K-weighting filters as the loudness standard defines them for any rate: a high shelf, then a high pass.
LoudnessModel::LoudnessModel (int channels, double sampleRate)
    : sliceLength (std::max (1, (int) std::lround (sampleRate * kSliceSeconds)))
{
    const double pi = juce::MathConstants<double>::pi;
    double k = std::tan (pi * 1681.974450955533 / sampleRate), q = 0.7071752369554196;
    const double vh = std::pow (10.0, 3.999843853973347 / 20.0), vb = std::pow (vh, 0.4996667741545416);
    // The shelf's coefficients are divided by a0, so Biquad::run works with a leading denominator
    // of 1.
    double a0 = 1.0 + k / q + k * k;
    const Biquad shelfFilter { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                               2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    k = std::tan (pi * 38.13547087602444 / sampleRate);
    q = 0.5003270373238773;
    a0 = 1.0 + k / q + k * k;
    const Biquad highPassFilter { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    // Each channel gets its own copy, so its z1 and z2 state stays separate; every filter starts
    // at rest.
    shelf.assign ((size_t) channels, shelfFilter);
    highPass.assign ((size_t) channels, highPassFilter);
}

// The channels' filters run frame by frame in order. All channels' weighted energies add into one
// slice sum with equal weight, while the peak is taken from the unweighted input.
void LoudnessModel::add (const juce::AudioBuffer<float>& block, int start, int n)
{
    // The channel count comes from the filters, so block must hold at least that many channels.
    const int channels = (int) shelf.size();
    for (int i = start; i < start + n; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            const float x = block.getSample (c, i);
            const double weighted = highPass[(size_t) c].run (shelf[(size_t) c].run (x));
            sliceEnergy += (float) (weighted * weighted);
            slicePeak = std::max (slicePeak, std::abs (x));
        }
        // A slice closes after sliceLength frames, and its energy is the per-frame mean of the
        // channel sum. A slice left unfinished carries over into the next add call.
        if (++inSlice == sliceLength)
        {
            energy.push_back (sliceEnergy / (float) sliceLength);
            peak.push_back (slicePeak);
            inSlice = 0;
            sliceEnergy = slicePeak = 0.0f;
        }
    }
}

// Each slice's energy is scaled by the squared gain and by the squared limiter gain of that slice.
// The limiter attacks at once and releases exponentially.
void LoudnessModel::appendGatingBlocks (double gain, std::vector<double>& blocks) const
{
    // exp(-2/55) ≈ 0.964, so the remaining gain reduction shrinks by about 3.6 % per slice.
    const double release = std::exp (-kSliceSeconds / kReleaseSeconds);
    const size_t slices = energy.size();
    double limiting = 1.0, hopEnergy = 0.0;
    std::vector<double> hops; // energy per 100 ms
    for (size_t s = 0; s < slices; ++s)
    {
        float coming = 0.0f;
        // The look-ahead covers the current slice and up to three after it, cut short at the
        // stream's end.
        for (size_t ahead = s; ahead < std::min (slices, s + kLookAheadSlices + 1); ++ahead)
            coming = std::max (coming, peak[ahead]);
        // For example, gain 2 with a coming peak of 0.8 gives 1.6, which is above the ceiling, so
        // target ≈ 0.9886 / 1.6 ≈ 0.618 (about -4.2 dB).
        const double target = gain * coming > kCeiling ? kCeiling / (gain * coming) : 1.0;
        // A lower target is taken at once. A higher one is approached as the gap to it shrinks by
        // the release factor each slice.
        limiting = target < limiting ? target : target + (limiting - target) * release;
        hopEnergy += energy[s] * gain * gain * limiting * limiting;
        // Slices after the last whole hop never reach a hop.
        if ((s + 1) % kSlicesPerHop == 0)
        {
            hops.push_back (hopEnergy);
            hopEnergy = 0.0;
        }
    }
    constexpr int hopsPerBlock = kSlicesPerGatingBlock / kSlicesPerHop;
    // Blocks start at every hop. Fewer than four hops (under 400 ms) give no block at all.
    for (size_t h = 0; h + hopsPerBlock <= hops.size(); ++h)
    {
        double sum = 0.0;
        for (int i = 0; i < hopsPerBlock; ++i)
            sum += hops[h + (size_t) i];
        // The four hops hold the sum of 200 slice means, so dividing by 200 gives the block's mean
        // square.
        blocks.push_back (sum / kSlicesPerGatingBlock);
    }
}

std::vector<double> LoudnessModel::loudnessCurve() const { return loudnessCurveOf ({ this }); }

// Integrated loudness as the standard gates it: blocks above -70 LUFS, then those within 10 LU of their mean.
std::vector<double> LoudnessModel::loudnessCurveOf (const std::vector<const LoudnessModel*>& models)
{
    std::vector<double> curve;
    std::vector<double> blocks;
    // At each step, every model's blocks are rebuilt at that gain and pooled, so the gates judge
    // all streams together.
    for (int step = 0; step < kSteps; ++step)
    {
        blocks.clear();
        // step / 200 as an amplitude exponent equals step / 10 dB: step 10 gives 10^0.05 ≈ 1.122,
        // which is +1 dB.
        const double gain = std::pow (10.0, step / 200.0);
        for (const auto* model : models)
            model->appendGatingBlocks (gain, blocks);
        auto gatedMean = [&blocks] (double gateLufs) {
            double sum = 0.0;
            int count = 0;
            for (const double block : blocks)
                if (lufsOf (block) > gateLufs)
                {
                    sum += block;
                    ++count;
                }
            return count == 0 ? 0.0 : sum / count;
        };
        // The relative gate sits 10 LU below the mean of the blocks that passed -70. For example,
        // a mean of -20 LUFS gates at -30 LUFS. When no block passes -70, the step reads
        // -infinity.
        const double ungated = gatedMean (-70.0);
        curve.push_back (ungated > 0.0 ? lufsOf (gatedMean (lufsOf (ungated) - 10.0))
                                       : -std::numeric_limits<double>::infinity());
    }
    return curve;
}
