/*
 * Measures a whole buffer in one call with libebur128 in all four modes. It feeds interleaved
 * chunks, then reads integrated loudness, loudness range and the highest sample and true peak of
 * any channel, in decibels.
 */
#include "LoudnessMeasurement.h"

#include <ebur128.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
struct DestroyState
{
    // ebur128_destroy takes the address of the pointer.
    void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
};

double toDecibels (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}
} // namespace

LoudnessMeasurement measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto channels = (unsigned) audio.getNumChannels();
    std::unique_ptr<ebur128_state, DestroyState> state (ebur128_init (
        channels, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK));
    LoudnessMeasurement result;
    // If the state cannot be made, every field keeps its default of 0.0.
    if (state == nullptr)
        return result;
    if (channels == 1)
        ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO); // a mono file plays on both speakers

    // Frames per chunk: it bounds the interleave buffer to chunk × channels floats, however long
    // the audio.
    constexpr int chunk = 65536;
    std::vector<float> interleaved ((size_t) chunk * channels);
    for (int start = 0; start < audio.getNumSamples(); start += chunk)
    {
        const int n = std::min (chunk, audio.getNumSamples() - start);
        for (int i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                interleaved[(size_t) i * channels + c] = audio.getSample ((int) c, start + i);
        ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) n);
    }

    ebur128_loudness_global (state.get(), &result.integratedLufs);
    ebur128_loudness_range (state.get(), &result.loudnessRangeLu);
    // Peaks start at 0, so a silent buffer stays at 0 and converts to -infinity.
    double samplePeak = 0.0, truePeak = 0.0;
    for (unsigned c = 0; c < channels; ++c)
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
