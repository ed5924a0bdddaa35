#pragma once

#include "LoudnessMeasurement.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <memory>
#include <vector>

// EBU R 128 figures of a stream fed block by block, by libebur128 in its exact mode (its histogram mode would
// round the loudness). It keeps every gating block of the stream, about a megabyte per hour: the one part of a
// render that grows with the file's length, and small enough not to matter.
class LoudnessMeter
{
public:
    LoudnessMeter (int channels, double sampleRate);

    void add (const juce::AudioBuffer<float>& block, int start, int n);
    LoudnessMeasurement measurement() const;
    double shortTermLufs() const; // over the last 3 s
    double lastTruePeakDbtp() const; // of the frames added last

    // The integrated loudness of several streams together, as if played one after the other (an album's).
    static double integratedLoudnessOf (const std::vector<const LoudnessMeter*>& meters);

private:
    struct DestroyState
    {
        void operator() (ebur128_state* meterState) const { ebur128_destroy (&meterState); }
    };

    std::unique_ptr<ebur128_state, DestroyState> state;
    std::vector<float> interleaved;
};
