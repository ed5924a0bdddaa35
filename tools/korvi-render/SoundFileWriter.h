#pragma once

#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

enum class FileFormat
{
    Wav,
    Flac,
};

// Writes a render block by block to a hidden temporary file beside its destination. commit() moves the finished
// file into place, with the permission bits of the file it replaces; a writer dropped before that removes its
// temporary file, so a failure never leaves a partial file under the final name. WAV that may outgrow what RIFF
// can hold (4 GiB) is written as RF64, which libsndfile turns back into RIFF if it stays small after all.
class SoundFileWriter
{
public:
    SoundFileWriter() = default;
    SoundFileWriter (const SoundFileWriter&) = delete;
    SoundFileWriter& operator= (const SoundFileWriter&) = delete;
    ~SoundFileWriter();

    // Integer output is rounded to the nearest step of its last bit, with TPDF dither of one step first when
    // there is a dither seed; each channel's noise starts from the seed, so the same file comes out the same
    // every time. Float output is written as it is.
    std::string open (const std::string& destination, double sampleRate, int channels, std::int64_t expectedFrames,
                      FileFormat format, BitDepth depth, std::optional<std::uint32_t> ditherSeed);
    std::string write (const juce::AudioBuffer<float>& block, int start, int n);
    // Completes the temporary file, which can then be read back at temporaryPath() before commit().
    std::string finish();
    std::string temporaryPath() const;
    std::string commit();

private:
    struct CloseFile
    {
        void operator() (SNDFILE* handle) const { sf_close (handle); }
    };

    void discard();

    std::string path;
    std::unique_ptr<juce::TemporaryFile> temporary;
    int ticket = -1;
    std::unique_ptr<SNDFILE, CloseFile> file;
    int channels = 0;
    float fullScale = 0.0f; // of integer output, in steps of its last bit; 0 for float output
    bool dither = false;
    std::vector<juce::Random> noise;
    std::vector<float> interleaved;
    std::vector<int> quantised;
};
