/*
 * Reads and writes mono or stereo audio through libsndfile. Reading deinterleaves the file into a
 * JUCE buffer and reports its rate, whether it is WAV or FLAC, and one of three bit depths.
 * Writing interleaves the buffer into a hidden temporary file beside the target and moves that
 * file into place only once it is complete, so a failed write leaves any existing target
 * unchanged. SoundFile closes an open file on every early return.
 */
#include "AudioFile.h"

#include <sndfile.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
struct CloseFile
{
    void operator() (SNDFILE* file) const { sf_close (file); }
};
using SoundFile = std::unique_ptr<SNDFILE, CloseFile>;

// Folds each subformat into three depths: 8-bit widens to Int16, while 32-bit integer and double
// become Float32.
BitDepth depthOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16: return BitDepth::Int16;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE: return BitDepth::Float32;
        default: return BitDepth::Int24; // 24-bit PCM, and what lossy formats decode to
    }
}

// Int24 and any unlisted value fall through to 24-bit PCM.
int subformatOf (BitDepth depth)
{
    switch (depth)
    {
        case BitDepth::Int16: return SF_FORMAT_PCM_16;
        case BitDepth::Float32: return SF_FORMAT_FLOAT;
        case BitDepth::Int24: break;
    }
    return SF_FORMAT_PCM_24;
}
} // namespace

std::string readAudioFile (const std::string& path, AudioFileContents& contents)
{
    SF_INFO info {};
    SoundFile file (sf_open (path.c_str(), SFM_READ, &info));
    // With a null handle, sf_strerror reports the error of the last failed open.
    if (file == nullptr)
        return std::string ("cannot read: ") + sf_strerror (nullptr);
    if (info.channels < 1 || info.channels > 2)
        return "has " + std::to_string (info.channels) + " channels; Korvi takes mono or stereo";
    // AudioBuffer sizes are ints, so a longer file is refused rather than truncated.
    if (info.frames > (sf_count_t) std::numeric_limits<int>::max())
        return "is too long";

    const int frames = (int) info.frames;
    std::vector<float> interleaved ((size_t) frames * (size_t) info.channels);
    // A short read is an error, not a shorter buffer.
    if (sf_readf_float (file.get(), interleaved.data(), frames) != frames)
        return std::string ("cannot read all of it: ") + sf_strerror (file.get());

    contents.audio.setSize (info.channels, frames);
    for (int c = 0; c < info.channels; ++c)
    {
        float* channel = contents.audio.getWritePointer (c);
        for (int i = 0; i < frames; ++i)
            channel[i] = interleaved[(size_t) i * (size_t) info.channels + (size_t) c];
    }
    contents.sampleRate = info.samplerate;
    contents.isWav = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    contents.isFlac = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    contents.depth = depthOf (info.format);
    return {};
}

std::string writeAudioFile (const std::string& path, const juce::AudioBuffer<float>& audio, double sampleRate, FileFormat format,
                            BitDepth depth)
{
    // Checked before any file is created.
    if (format == FileFormat::Flac && depth == BitDepth::Float32)
        return "FLAC cannot hold 32-bit float samples; use --bits 16 or 24, or a .wav output";

    const juce::File target (path);
    // If a later step fails and the function returns early, the temporary file is deleted when
    // temporary goes out of scope.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto temporaryPath = temporary.getFile().getFullPathName().toStdString();

    SF_INFO info {};
    // The sample rate is truncated to an int.
    info.samplerate = (int) sampleRate;
    info.channels = audio.getNumChannels();
    info.format = (format == FileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | subformatOf (depth);
    {
        SoundFile file (sf_open (temporaryPath.c_str(), SFM_WRITE, &info));
        if (file == nullptr)
            return "cannot write " + path + ": " + sf_strerror (nullptr);
        // Float to integer conversion clips rather than wraps.
        sf_command (file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

        const int frames = audio.getNumSamples();
        std::vector<float> interleaved ((size_t) frames * (size_t) info.channels);
        for (int c = 0; c < info.channels; ++c)
            for (int i = 0; i < frames; ++i)
                interleaved[(size_t) i * (size_t) info.channels + (size_t) c] = audio.getSample (c, i);
        if (sf_writef_float (file.get(), interleaved.data(), frames) != frames)
            return "cannot write " + path + ": " + sf_strerror (file.get());
        // release hands the handle to sf_close so that its result can be checked; the unique_ptr
        // then has nothing left to close.
        if (sf_close (file.release()) != 0)
            return "cannot write " + path + ": the file could not be completed";
    }

    // Replaces the target only after the file has been closed successfully.
    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot move the finished file into place at " + path;
    return {};
}
