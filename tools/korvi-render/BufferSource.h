#pragma once

#include "AudioSource.h"

// Audio already in memory (the built-in demo programme) as a source.
class BufferSource : public AudioSource
{
public:
    BufferSource (juce::AudioBuffer<float> audioToPlay, double rate);

    int channels() const override { return audio.getNumChannels(); }
    double sampleRate() const override { return rate; }
    std::int64_t frames() const override { return audio.getNumSamples(); }
    std::string rewind() override;
    int read (juce::AudioBuffer<float>& block) override;

private:
    juce::AudioBuffer<float> audio;
    double rate;
    int position = 0;
};
