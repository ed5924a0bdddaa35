// korvi-render's true peak against libebur128's own, block by block and to the bit: at each of the library's
// interpolation factors, near Nyquist, at levels where its flush-to-zero decides, in blocks of odd sizes, and on
// real recordings when KORVI_RECORDINGS names scripts/recordings.sh's folder.
#include "LoudnessMeter.h"
#include "FloatWavFiles.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Deleter for the unique_ptr below: ebur128_destroy takes the address of a state pointer, so it is
// handed a local copy of the pointer.
struct DestroyState
{
    void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
};

// libebur128's figure, as the library gives it, after each block.
class LibraryTruePeak
{
public:
    // Opens the library in true-peak mode only; the rate is cast to unsigned long, so a fractional
    // rate would be truncated.
    LibraryTruePeak (int channels, double rate)
        : state (ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK))
    {
    }

    // The library takes interleaved frames, so n frames from start are copied with channel c of
    // frame i at i * channels + c, then passed in one call.
    void add (const juce::AudioBuffer<float>& audio, int start, int n)
    {
        const int channels = audio.getNumChannels();
        std::vector<float> interleaved ((size_t) (n * channels));
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (i * channels + c)] = audio.getSample (c, start + i);
        ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) n);
    }

    // peakOf picks which library figure is read: the last block's peak or the running one. The
    // result is the largest linear value over all channels, in dB.
    double highestDb (int (*peakOf) (ebur128_state*, unsigned int, double*)) const
    {
        double peak = 0.0;
        for (unsigned c = 0; c < state->channels; ++c)
        {
            double value = 0.0;
            peakOf (state.get(), c, &value);
            peak = std::max (peak, value);
        }
        // A peak of 0.5 gives 20 · log10 (0.5) ≈ -6.0206 dB. A peak of exactly zero, as in
        // silence, gives -infinity on both sides.
        return peak > 0.0 ? 20.0 * std::log10 (peak) : -INFINITY;
    }

private:
    std::unique_ptr<ebur128_state, DestroyState> state;
};

// Feeds the same audio to both meters in blocks whose sizes cycle through blocks. Every size must
// be positive, or start never advances.
void expectLibraryFigures (const juce::AudioBuffer<float>& audio, double rate, std::initializer_list<int> blocks)
{
    LoudnessMeter meter (audio.getNumChannels(), rate, LoudnessMeter::everything);
    LibraryTruePeak library (audio.getNumChannels(), rate);
    auto block = blocks.begin();
    for (int start = 0, index = 0; start < audio.getNumSamples(); ++index)
    {
        // The last block is cut to what remains. For the 5000-sample silence, the blocks are 4800,
        // 1 and 7, then 192 instead of 333.
        const int n = std::min (*block, audio.getNumSamples() - start);
        meter.add (audio, start, n);
        library.add (audio, start, n);
        // ASSERT stops at the first block that differs, so one mismatch is not reported again for
        // every later block.
        ASSERT_EQ (meter.lastTruePeakDbtp(), library.highestDb (ebur128_prev_true_peak)) << "block " << index;
        start += n;
        if (++block == blocks.end())
            block = blocks.begin();
    }
    // After the last block, the whole-run peak and the copy kept in the measurement must match
    // exactly too.
    EXPECT_EQ (meter.truePeakDbtp(), library.highestDb (ebur128_true_peak));
    EXPECT_EQ (meter.measurement().truePeakDbtp, meter.truePeakDbtp());
}

} // namespace

TEST (LoudnessMeter, TruePeakIsLibebur128sToTheBitOnTestSignals)
{
    using korvi::test::makeBuffer;
    const double pi = 3.14159265358979323846;
    struct Row
    {
        const char* name;
        double rate;
        juce::AudioBuffer<float> audio;
    };
    const Row rows[] = {
        { "stereo noise at full scale, 48 kHz", 48000.0, korvi::test::makeNoise (2, 24000, 1.0f, 7) },
        { "tone at 0.49 of 44.1 kHz, mono", 44100.0,
          makeBuffer (1, 20000, [&] (int, int i) { return (float) (0.9 * std::sin (0.98 * pi * i + 0.4)); }) },
        { "noise at 96 kHz (twice)", 96000.0, korvi::test::makeNoise (2, 30000, 0.7f, 8) },
        { "noise at 192 kHz (none)", 192000.0, korvi::test::makeNoise (2, 30000, 0.7f, 9) },
        // Interpolated values below the smallest normal float read as 0; the samples themselves are taken as they are.
        { "around the smallest normal float, then below it", 48000.0,
          makeBuffer (2, 9000,
                      [] (int c, int i) { return (float) ((i % 7 - 3 + c) * FLT_MIN * (i < 4500 ? 0.75 : 0.1)); }) },
        { "silence", 48000.0, makeBuffer (2, 5000, [] (int, int) { return 0.0f; }) },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The mixed sizes, from one sample to 4800, put block boundaries at many offsets within
        // the library's interpolation.
        expectLibraryFigures (row.audio, row.rate, { 4800, 1, 7, 333, 12, 13, 1024 });
    }
}

TEST (LoudnessMeter, TruePeakIsLibebur128sToTheBitOnRecordings)
{
    const char* folder = std::getenv ("KORVI_RECORDINGS");
    if (folder == nullptr)
        GTEST_SKIP() << "KORVI_RECORDINGS names no folder of recordings (scripts/recordings.sh makes one)";
    for (const char* name : { "orchestral", "quiet", "rock", "drums" })
        for (const int rate : { 44100, 48000, 96000 })
        {
            // For example, folder/48000/rock.wav.
            const auto path = std::string (folder) + "/" + std::to_string (rate) + "/" + name + ".wav";
            SCOPED_TRACE (path);
            auto whole = korvi::test::readWav (juce::File (path));
            ASSERT_EQ (whole.getNumChannels(), 2) << "run scripts/recordings.sh";
            ASSERT_GE (whole.getNumSamples(), 10 * rate);
            // The first ten seconds.
            const juce::AudioBuffer<float> audio (whole.getArrayOfWritePointers(), 2, 10 * rate);
            expectLibraryFigures (audio, rate, { 4096, 1000, 17 });
        }
}
