#pragma once

#include "AudioSource.h"
#include "RenderOptions.h"

#include <sndfile.h>

#include <memory>
#include <vector>

// Any file libsndfile decodes, read block by block.
class SoundFileReader : public AudioSource
{
public:
    // An empty string means the file is open.
    std::string open (const std::string& path);

    int channels() const override { return info.channels; }
    double sampleRate() const override { return info.samplerate; }
    std::int64_t frames() const override { return info.frames; }
    std::string rewind() override;
    int read (juce::AudioBuffer<float>& block) override;
    std::string error() const override;

    bool isFlac() const { return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC; }
    BitDepth depth() const; // the nearest depth Korvi writes

private:
    struct CloseFile
    {
        void operator() (SNDFILE* handle) const { sf_close (handle); }
    };

    std::unique_ptr<SNDFILE, CloseFile> file;
    SF_INFO info {};
    std::vector<float> interleaved;
};
