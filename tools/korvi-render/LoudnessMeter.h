#pragma once

#include "LoudnessMeasurement.h"
#include "TruePeakMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <memory>
#include <optional>
#include <vector>

// EBU R 128 figures of a stream fed block by block, by libebur128 in its exact mode (its histogram mode would
// round the loudness), but for the true peak's interpolation, which TruePeakMeter does to the same bits five times
// faster. It keeps every gating block of the stream, about a megabyte per hour: the one part of a render that grows
// with the file's length, and small enough not to matter.
class LoudnessMeter
{
public:
    // Which figures it measures; the true peak costs about as much as all the others together.
    enum Figures
    {
        integratedLoudness = EBUR128_MODE_I,
        loudness = EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK,
        truePeak = EBUR128_MODE_TRUE_PEAK,
        everything = loudness | truePeak,
    };

    LoudnessMeter (int channels, double sampleRate, Figures figures = everything);

    void add (const juce::AudioBuffer<float>& block, int start, int n); // throws std::bad_alloc
    LoudnessMeasurement measurement() const; // figures not measured are left at 0
    double truePeakDbtp() const;
    double shortTermLufs() const; // over the last 3 s
    double lastTruePeakDbtp() const; // of the frames added last

    // The integrated loudness of several streams together, as if played one after the other (an album's).
    static double integratedLoudnessOf (const std::vector<const LoudnessMeter*>& meters);

private:
    struct DestroyState
    {
        void operator() (ebur128_state* meterState) const { ebur128_destroy (&meterState); }
    };

    // Of all channels: the larger of the sample peak and, when measured, the interpolated one.
    double highestPeakDb (int (*samplePeakOf) (ebur128_state*, unsigned int, double*),
                          double (TruePeakMeter::*interpolatedPeakOf) (int) const) const;

    Figures figures;
    std::unique_ptr<ebur128_state, DestroyState> state;
    std::optional<TruePeakMeter> truePeakMeter;
    std::vector<float> interleaved;
};
