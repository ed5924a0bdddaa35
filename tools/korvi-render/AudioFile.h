#pragma once

#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>

enum class FileFormat
{
    Wav,
    Flac,
};

struct AudioFileContents
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    bool isWav = false;
    bool isFlac = false;
    BitDepth depth = BitDepth::Int24; // the nearest depth Korvi writes
};

// Reads any file libsndfile can decode. An empty error means success.
std::string readAudioFile (const std::string& path, AudioFileContents& contents);

// Writes to a temporary file beside `path` and renames it into place only when it is complete, so a failure
// never leaves a truncated file under the final name. An empty error means success.
std::string writeAudioFile (const std::string& path, const juce::AudioBuffer<float>& audio, double sampleRate, FileFormat format,
                            BitDepth depth);
