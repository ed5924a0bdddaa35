/*
 * Turns a render into a WAV, RF64 or FLAC file through a hidden temporary file. open picks the
 * container and sample format and registers the temporary path for removal on interrupt; write
 * interleaves float output, or quantises and dithers integer output; finish closes the libsndfile
 * handle; commit moves the file into place. Calls go open, write as often as needed, then finish
 * and/or commit. discard, run by open and by the destructor, closes and deletes whatever is still
 * open.
 */
#include "SoundFileWriter.h"

#include "TemporaryFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace
{
// Int24, and any other value, falls through to 24-bit PCM.
int subformatOf (BitDepth depth)
{
    switch (depth)
    {
        case BitDepth::Int16:
            return SF_FORMAT_PCM_16;
        case BitDepth::Float32:
            return SF_FORMAT_FLOAT;
        case BitDepth::Int24:
            break;
    }
    return SF_FORMAT_PCM_24;
}

// The integer output's full scale, in steps of its last bit: 2^(bits - 1). 0 for float output.
float fullScaleOf (BitDepth depth)
{
    return depth == BitDepth::Int16 ? 32768.0f : depth == BitDepth::Int24 ? 8388608.0f : 0.0f;
}
} // namespace

SoundFileWriter::~SoundFileWriter() { discard(); }

void SoundFileWriter::discard()
{
    // The handle is closed before its file is deleted, and the ticket is then forgotten so the
    // interrupt handler no longer lists the path.
    file.reset();
    temporary.reset(); // deletes the file
    TemporaryFiles::forget (ticket);
    ticket = -1;
}

std::string SoundFileWriter::open (const std::string& destination, double sampleRate, int channelCount,
                                   std::int64_t expectedFrames, FileFormat format, BitDepth depth,
                                   std::optional<std::uint32_t> ditherSeed)
{
    // Refused before discard(), so a writer that is already open keeps its earlier file.
    if (format == FileFormat::Flac && depth == BitDepth::Float32)
        return "FLAC cannot hold 32-bit float samples; use --bits 16 or 24, or a .wav output";
    discard();
    path = destination;
    channels = channelCount;
    temporary = std::make_unique<juce::TemporaryFile> (juce::File (destination), juce::TemporaryFile::useHiddenFile);
    const auto written = temporaryPath();
    ticket = TemporaryFiles::remember (written);

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    // Half the RIFF limit leaves room for a header that guesses the length short (lossy formats may).
    const double expectedBytes = (double) expectedFrames * channels
        * (depth == BitDepth::Int16       ? 2
               : depth == BitDepth::Int24 ? 3
                                          : 4);
    // For example, 400,000,000 stereo 24-bit frames come to 2.4e9 bytes, which is above 2^31, so
    // the file starts as RF64.
    const bool rf64 = format == FileFormat::Wav && expectedBytes > 2147483648.0;
    info.format = (format == FileFormat::Flac ? SF_FORMAT_FLAC
                       : rf64                 ? SF_FORMAT_RF64
                                              : SF_FORMAT_WAV)
        | subformatOf (depth);
    file.reset (sf_open (written.c_str(), SFM_WRITE, &info));
    if (file == nullptr)
        return "cannot write " + path + ": " + sf_strerror (nullptr);
    if (rf64)
        sf_command (file.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    fullScale = fullScaleOf (depth);
    dither = ditherSeed.has_value();
    noise.clear();
    for (int c = 0; c < channels; ++c)
        noise.emplace_back ((juce::int64) ditherSeed.value_or (0) * 16 + c);
    return {};
}

std::string SoundFileWriter::write (const juce::AudioBuffer<float>& block, int start, int n)
{
    const auto count = (size_t) n * (size_t) channels;
    if (fullScale == 0.0f)
    {
        interleaved.resize (count);
        for (int c = 0; c < channels; ++c)
        {
            const float* samples = block.getReadPointer (c, start);
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) i * (size_t) channels + (size_t) c] = samples[i];
        }
        if (sf_writef_float (file.get(), interleaved.data(), n) != n)
            return "cannot write " + path + ": " + sf_strerror (file.get());
        return {};
    }

    // Integers are made here, rounded to the nearest step and clipped, then handed over left-aligned in 32 bits,
    // which libsndfile only shifts: its own float conversion with clipping rounds down.
    quantised.resize (count);
    // 16-bit steps move up 16 bits and 24-bit steps up 8, filling a 32-bit int from the top.
    const auto shift = fullScale == 32768.0f ? 16 : 8;
    for (int c = 0; c < channels; ++c)
    {
        const float* samples = block.getReadPointer (c, start);
        auto& random = noise[(size_t) c];
        for (int i = 0; i < n; ++i)
        {
            // Triangular noise from -1 to +1 step: the difference of two uniform draws.
            const float tpdf = dither ? random.nextFloat() - random.nextFloat() : 0.0f;
            // For 16-bit output, a sample of 0.5 gives 16384 steps plus the dither; 1.0 gives
            // 32768, which is clamped to 32767 and sent as 32767 × 65536.
            const auto step = std::clamp (std::lrint (samples[i] * fullScale + tpdf), -(long) fullScale,
                                          (long) fullScale - 1);
            quantised[(size_t) i * (size_t) channels + (size_t) c] = (int) (step * (1L << shift));
        }
    }
    if (sf_writef_int (file.get(), quantised.data(), n) != n)
        return "cannot write " + path + ": " + sf_strerror (file.get());
    return {};
}

std::string SoundFileWriter::finish()
{
    // Releasing the handle means a second call, such as the one commit() makes after finish(),
    // finds it null and succeeds.
    if (file != nullptr && sf_close (file.release()) != 0)
        return "cannot write " + path + ": the file could not be completed";
    return {};
}

std::string SoundFileWriter::temporaryPath() const { return temporary->getFile().getFullPathName().toStdString(); }

std::string SoundFileWriter::commit()
{
    if (auto error = finish(); ! error.empty())
        return error;
    const auto written = temporaryPath();
    struct stat replaced
    {
    };
    // When a file already stands at the destination, its permission bits are given to the new file
    // before it replaces it; a failed stat or chmod is passed over.
    if (stat (path.c_str(), &replaced) == 0)
        chmod (written.c_str(), replaced.st_mode & 07777);
    if (! temporary->overwriteTargetFileWithTemporary())
        return "cannot move the finished file into place at " + path;
    // The writer is reset only on success; after a failed move the temporary file stays until the
    // next open or the destructor.
    discard();
    return {};
}
