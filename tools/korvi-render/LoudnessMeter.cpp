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
} // namespace

LoudnessMeter::LoudnessMeter (int channels, double sampleRate)
    : state (ebur128_init ((unsigned) channels, (unsigned long) sampleRate,
                           EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK
                               | EBUR128_MODE_TRUE_PEAK))
{
    if (state == nullptr) // libebur128 fails only when it cannot allocate
        throw std::bad_alloc();
    if (channels == 1)
        ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO); // a mono file plays on both speakers
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int start, int n)
{
    const auto channels = (size_t) block.getNumChannels();
    interleaved.resize ((size_t) n * channels);
    for (size_t c = 0; c < channels; ++c)
    {
        const float* samples = block.getReadPointer ((int) c, start);
        for (int i = 0; i < n; ++i)
            interleaved[(size_t) i * channels + c] = samples[i];
    }
    ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) n);
}

LoudnessMeasurement LoudnessMeter::measurement() const
{
    LoudnessMeasurement result;
    ebur128_loudness_global (state.get(), &result.integratedLufs);
    ebur128_loudness_range (state.get(), &result.loudnessRangeLu);
    double samplePeak = 0.0, truePeak = 0.0;
    for (unsigned c = 0; c < state->channels; ++c)
    {
        double value = 0.0;
        ebur128_sample_peak (state.get(), c, &value);
        samplePeak = std::max (samplePeak, value);
        ebur128_true_peak (state.get(), c, &value);
        truePeak = std::max (truePeak, value);
    }
    result.samplePeakDbfs = toDecibels (samplePeak);
    result.truePeakDbtp = toDecibels (truePeak);
    return result;
}

double LoudnessMeter::integratedLoudnessOf (const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (const auto* meter : meters)
        states.push_back (meter->state.get());
    double loudness = -std::numeric_limits<double>::infinity();
    if (! states.empty())
        ebur128_loudness_global_multiple (states.data(), states.size(), &loudness);
    return loudness;
}

double LoudnessMeter::shortTermLufs() const
{
    double loudness = -std::numeric_limits<double>::infinity();
    ebur128_loudness_shortterm (state.get(), &loudness);
    return loudness;
}

double LoudnessMeter::lastTruePeakDbtp() const
{
    double peak = 0.0;
    for (unsigned c = 0; c < state->channels; ++c)
    {
        double value = 0.0;
        ebur128_prev_true_peak (state.get(), c, &value);
        peak = std::max (peak, value);
    }
    return toDecibels (peak);
}
