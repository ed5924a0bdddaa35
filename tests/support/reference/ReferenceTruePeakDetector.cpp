#include "ReferenceTruePeakDetector.h"

#include <algorithm>
#include <cmath>

namespace korvi::reference
{
void TruePeakDetector::prepare (double sampleRate)
{
    taps = ::TruePeakDetector::designTaps (sampleRate);
    reset();
}

void TruePeakDetector::reset()
{
    for (auto& channel : channels)
        channel = {};
}

float TruePeakDetector::processSample (const float (&newest)[2], int numChannels)
{
    float peak = 0.0f;
    for (int c = 0; c < std::clamp (numChannels, 1, 2); ++c)
    {
        Channel& channel = channels[c];
        std::rotate (channel.input.begin(), channel.input.begin() + 1, channel.input.end());
        channel.input.back() = newest[c];
        std::rotate (channel.half.begin(), channel.half.begin() + 1, channel.half.end());
        channel.half.back() = halfSampleValue (channel);
        const float channelPeak = spanPeak (channel);
        peak = c == 0 ? channelPeak : std::max (peak, channelPeak);
    }
    return peak;
}

// The value half a sample after the input sample 96 before the newest, over the 192 newest samples. The taps are
// symmetric, so tap k weighs the sum of the samples k and 191 - k; the products are added as eight running sums
// (of the pairs m, m + 8, ...) in a fixed tree.
float TruePeakDetector::halfSampleValue (const Channel& channel) const
{
    constexpr int length = ::TruePeakDetector::kHalfSampleTaps;
    float sums[8] {};
    for (int k = 0; k < length / 2; k += 8)
        for (int m = 0; m < 8; ++m)
            sums[m] += taps.halfSample[(size_t) (k + m)]
                * (channel.input[(size_t) (k + m)] + channel.input[(size_t) (length - 1 - k - m)]);
    return ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
}

float TruePeakDetector::spanPeak (Channel& channel) const
{
    // The 8-times grid of the span from x[s] to x[s + 1]: x[s], its three quarter steps, the half-sample value
    // and its three quarter steps, each from 12 places of the doubled signal around it.
    float grid[8] { channel.x (0), 0.0f, 0.0f, 0.0f, channel.halfAfter (0), 0.0f, 0.0f, 0.0f };
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < ::TruePeakDetector::kQuarterTaps; ++k)
        {
            grid[1 + r] += taps.quarterSteps[r][k] * channel.doubled (k - 5);
            grid[5 + r] += taps.quarterSteps[r][k] * channel.doubled (k - 4);
        }
    const float previousLast = channel.previousLast;
    channel.previousLast = grid[7];

    // The grid's largest magnitude, the first of equal ones, with its neighbours.
    float gridPeak = 0.0f;
    float top = grid[0], left = previousLast, right = grid[1];
    for (int k = 0; k < 8; ++k)
        if (gridPeak < std::abs (grid[k]))
        {
            gridPeak = std::abs (grid[k]);
            top = grid[k];
            left = k == 0 ? previousLast : grid[k - 1];
            right = k == 7 ? channel.x (1) : grid[k + 1];
        }

    // A local maximum is refined by the parabola through it and its neighbours.
    const float sign = top < 0.0f ? -1.0f : 1.0f;
    left = sign * left;
    right = sign * right;
    const float curvature = left - 2.0f * gridPeak + right;
    const float slope = left - right;
    if (curvature < 0.0f && left <= gridPeak && right <= gridPeak)
        gridPeak = gridPeak - 0.125f * slope * slope / curvature;
    return std::max (gridPeak, std::max (meterReading (channel), tableReading (channel)));
}

// The BS.1770-style meter's reading of the span: the largest magnitude of its steps after x[s].
float TruePeakDetector::meterReading (const Channel& channel) const
{
    const int behind = taps.meterTaps / 2 - 1;
    float peak = 0.0f;
    for (int q = 0; q < taps.meterFactor - 1; ++q)
    {
        float value = 0.0f;
        for (int t = 0; t < taps.meterTaps; ++t)
            value += taps.meterSteps[q][t] * channel.x (t - behind);
        peak = q == 0 ? std::abs (value) : std::max (peak, std::abs (value));
    }
    return peak;
}

// BS.1770's table filter: the largest magnitude of its four phases between x[s] and x[s + 1].
float TruePeakDetector::tableReading (const Channel& channel) const
{
    float peak = 0.0f;
    for (int p = 0; p < 4; ++p)
    {
        float value = 0.0f;
        for (int t = 0; t < ::TruePeakDetector::kTableTaps; ++t)
            value += taps.tableSteps[p][t] * channel.x (t - 5);
        peak = std::max (peak, std::abs (value));
    }
    return peak;
}
} // namespace korvi::reference
