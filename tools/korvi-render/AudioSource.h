#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <string>

// Where a render's input comes from, block by block. Every pass starts with rewind(), so a file is read again
// for each render rather than held in memory.
class AudioSource
{
public:
    virtual ~AudioSource() = default;

    virtual int channels() const = 0;
    virtual double sampleRate() const = 0;
    virtual std::int64_t frames() const = 0;

    // An empty string means success.
    virtual std::string rewind() = 0;
    // Fills the block's channels from sample 0 with up to block.getNumSamples() frames: returns how many, 0 at
    // the end, or -1 when the source cannot be read (error() says why).
    virtual int read (juce::AudioBuffer<float>& block) = 0;
    virtual std::string error() const { return {}; }
};
