#pragma once

#include "AudioSource.h"

// A source whose faulty samples (not finite, or beyond the chain's limit) are read as silence, as the chain would
// treat them anyway, so that the input is measured as the chain sees it; and counted, for the report.
class SilencedFaultsSource : public AudioSource
{
public:
    explicit SilencedFaultsSource (AudioSource& sourceToRead) : source (sourceToRead) {}

    int channels() const override { return source.channels(); }
    double sampleRate() const override { return source.sampleRate(); }
    std::int64_t frames() const override { return source.frames(); }
    std::string rewind() override;
    int read (juce::AudioBuffer<float>& block) override;
    std::string error() const override { return source.error(); }

    std::int64_t faultySamples() const { return faulty; } // since the last rewind

private:
    AudioSource& source;
    std::int64_t faulty = 0;
};
