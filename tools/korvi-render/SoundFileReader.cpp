/*
 * Opens a file through libsndfile, refuses anything but one or two channels, and reads it in float
 * blocks that are deinterleaved into the caller's buffer; rewind seeks back to the first frame.
 */
#include "SoundFileReader.h"

std::string SoundFileReader::open (const std::string& path)
{
    // Cleared first so that a failed open leaves no figures from a previous file.
    info = {};
    file.reset (sf_open (path.c_str(), SFM_READ, &info));
    if (file == nullptr)
        return std::string ("cannot read: ") + sf_strerror (nullptr);
    if (info.channels < 1 || info.channels > 2)
        return "has " + std::to_string (info.channels) + " channels; Korvi takes mono or stereo";
    return {};
}

std::string SoundFileReader::rewind()
{
    if (sf_seek (file.get(), 0, SEEK_SET) != 0)
        return "cannot read it again from the start: " + error();
    return {};
}

int SoundFileReader::read (juce::AudioBuffer<float>& block)
{
    const int wanted = block.getNumSamples();
    interleaved.resize ((size_t) wanted * (size_t) info.channels);
    const auto got = sf_readf_float (file.get(), interleaved.data(), wanted);
    // A count of 0 with no error is the end of the file and is returned as 0; -1 reports a read
    // failure.
    if (got < 0 || (got == 0 && sf_error (file.get()) != SF_ERR_NO_ERROR))
        return -1;
    // The block needs at least the file's channel count of channels; its samples past `got` are
    // left as they were.
    for (int c = 0; c < info.channels; ++c)
    {
        float* channel = block.getWritePointer (c);
        for (sf_count_t i = 0; i < got; ++i)
            channel[i] = interleaved[(size_t) i * (size_t) info.channels + (size_t) c];
    }
    return (int) got;
}

std::string SoundFileReader::error() const { return sf_strerror (file.get()); }

BitDepth SoundFileReader::depth() const
{
    switch (info.format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
            return BitDepth::Int16;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return BitDepth::Float32;
        default:
            return BitDepth::Int24; // 24-bit PCM, and what lossy formats decode to
    }
}
