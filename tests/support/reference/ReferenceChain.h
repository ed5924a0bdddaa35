#pragma once

#include "ReferenceLimiter.h"
#include "ReferenceLowCut.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvi::reference
{
// The whole chain as the processor runs it, written plainly: the gain, faulty samples silenced, the adaptive low
// cut, then the limiter with its shaver and guard, one sample at a time. Its output is the processor's, bit for
// bit, on every instruction path and for any block sizes.
//
//   korvi::reference::Chain chain (48000.0, 2);
//   chain.process (audio, 12.0f);   // in place, delayed by chain.getLatencySamples()
class Chain
{
public:
    Chain (double sampleRate, int numChannels);

    // In place on the first one or two channels; the gain in dB as the Gain parameter holds it.
    void process (juce::AudioBuffer<float>& audio, float gainDb);
    int getLatencySamples() const { return lowCut.getLatencySamples() + limiter.getLatencySamples(); }

private:
    int numChannels;
    LowCut lowCut;
    Limiter limiter;
};
} // namespace korvi::reference
