#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <algorithm>
#include <vector>

namespace korvi::test
{
struct Ebur128Peaks
{
    double samplePeak = 0.0; // linear, the largest over the channels
    double truePeak = 0.0;
};

// The sample and true peak as libebur128 measures them.
inline Ebur128Peaks ebur128Peaks (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int channels = audio.getNumChannels();
    // libebur128 takes an integer rate, so a fractional rate is truncated, e.g. 44100.7 becomes
    // 44100.
    ebur128_state* meter = ebur128_init ((unsigned) channels, (unsigned long) sampleRate,
                                         EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    Ebur128Peaks peaks;
    // Both values are -1 on failure, a level no real peak measurement reaches, so a test can tell
    // the failure apart.
    if (meter == nullptr)
        return { -1.0, -1.0 };
    // libebur128 reads whole frames: sample i of channel c goes to channels * i + c, so with
    // stereo, sample 3 on the right lands at 7.
    std::vector<float> interleaved ((size_t) (audio.getNumSamples() * channels));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) (channels * i + c)] = audio.getSample (c, i);
    if (ebur128_add_frames_float (meter, interleaved.data(), (size_t) audio.getNumSamples()) != EBUR128_SUCCESS)
        peaks = { -1.0, -1.0 };
    for (unsigned c = 0; c < (unsigned) channels; ++c)
    {
        double value = 0.0;
        ebur128_sample_peak (meter, c, &value);
        // Each channel is measured on its own, and only the largest per-channel value is kept.
        peaks.samplePeak = std::max (peaks.samplePeak, value);
        ebur128_true_peak (meter, c, &value);
        peaks.truePeak = std::max (peaks.truePeak, value);
    }
    ebur128_destroy (&meter);
    return peaks;
}
} // namespace korvi::test
