/*
 * Measures audio block by block, on demand. libebur128 keeps the gated loudness, the range and the
 * sample peak, and a TruePeakMeter keeps the interpolated part of the true peak. Figures is a mask
 * of library mode bits, and a figure counts as asked for only when all its bits are set.
 * highestPeakDb() merges both sources per channel, for the whole stream or for the latest block.
 */
#include "LoudnessMeter.h"

#include <cmath>
#include <limits>
#include <new>

namespace
{
double toDecibels (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}

// The library measures the sample peak itself; the true peak's own part is TruePeakMeter's.
int libraryModeFor (int figures)
{
    // The true-peak bits that are neither sample-peak nor momentary bits; clearing them keeps the
    // library from oversampling, while the sample peak it still measures.
    constexpr int interpolation = EBUR128_MODE_TRUE_PEAK & ~EBUR128_MODE_SAMPLE_PEAK & ~EBUR128_MODE_M;
    return figures & ~interpolation;
}
} // namespace

LoudnessMeter::LoudnessMeter (int channels, double sampleRate, Figures figuresToMeasure)
    : figures (figuresToMeasure),
      state (ebur128_init ((unsigned) channels, (unsigned long) sampleRate, libraryModeFor (figures)))
{
    if (state == nullptr) // libebur128 fails only when it cannot allocate
        throw std::bad_alloc();
    // Only when every true-peak bit was asked for.
    if ((figures & truePeak) == truePeak)
        truePeakMeter.emplace (channels, sampleRate);
    if (channels == 1)
        ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO); // a mono file plays on both speakers
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int start, int n)
{
    const auto channels = (size_t) block.getNumChannels();
    // Reused between calls; it is resized to n × channels each time.
    interleaved.resize ((size_t) n * channels);
    for (size_t c = 0; c < channels; ++c)
    {
        const float* samples = block.getReadPointer ((int) c, start);
        for (int i = 0; i < n; ++i)
            interleaved[(size_t) i * channels + c] = samples[i];
    }
    // libebur128 fails only when it cannot allocate a gating block, and its state is not fit to take more frames
    // after that: the meter is done with, and the render fails.
    if (ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) n) != EBUR128_SUCCESS)
        throw std::bad_alloc();
    if (truePeakMeter)
        truePeakMeter->add (block.getArrayOfReadPointers(), start, n);
}

LoudnessMeasurement LoudnessMeter::measurement() const
{
    LoudnessMeasurement result;
    const auto has = [this] (int mode) { return (figures & mode) == mode; };
    if (has (EBUR128_MODE_I))
        ebur128_loudness_global (state.get(), &result.integratedLufs);
    if (has (EBUR128_MODE_LRA))
        ebur128_loudness_range (state.get(), &result.loudnessRangeLu);
    if (has (EBUR128_MODE_SAMPLE_PEAK))
        result.samplePeakDbfs = highestPeakDb (ebur128_sample_peak, nullptr);
    if (has (EBUR128_MODE_TRUE_PEAK))
        result.truePeakDbtp = truePeakDbtp();
    return result;
}

// Each channel's true peak is the larger of its sample peak and its interpolated peak, so it never
// reads below the sample peak.
double LoudnessMeter::truePeakDbtp() const { return highestPeakDb (ebur128_sample_peak, &TruePeakMeter::peak); }

double LoudnessMeter::highestPeakDb (int (*samplePeakOf) (ebur128_state*, unsigned int, double*),
                                     double (TruePeakMeter::*interpolatedPeakOf) (int) const) const
{
    // Starts at 0, so silence on every channel converts to -infinity.
    double peak = 0.0;
    for (unsigned c = 0; c < state->channels; ++c)
    {
        double value = 0.0;
        samplePeakOf (state.get(), c, &value);
        if (interpolatedPeakOf != nullptr)
            value = std::max (value, (*truePeakMeter.*interpolatedPeakOf) ((int) c));
        peak = std::max (peak, value);
    }
    return toDecibels (peak);
}

// The gated loudness of all the meters' audio taken as one programme; with no meters it stays
// -infinity.
double LoudnessMeter::integratedLoudnessOf (const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (const auto* meter : meters)
        states.push_back (meter->state.get());
    double lufs = -std::numeric_limits<double>::infinity();
    if (! states.empty())
        ebur128_loudness_global_multiple (states.data(), states.size(), &lufs);
    return lufs;
}

double LoudnessMeter::shortTermLufs() const
{
    double lufs = -std::numeric_limits<double>::infinity();
    // Per EBU R 128, the loudness of the latest 3 seconds.
    ebur128_loudness_shortterm (state.get(), &lufs);
    return lufs;
}

double LoudnessMeter::lastTruePeakDbtp() const
{
    // ebur128_prev_sample_peak gives the peak of the latest add call only, so this is the newest
    // block's true peak.
    return highestPeakDb (ebur128_prev_sample_peak, &TruePeakMeter::lastPeak);
}
