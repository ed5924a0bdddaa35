/*
 * Checks the processor's output bit for bit against a table of recorded 64-bit checksums covering
 * three programmes, three rates, three gains and one or two channels. render makes one second of a
 * named programme, keeps its first one or two channels, runs it through a freshly prepared
 * processor in 512-sample blocks, and checksum hashes the float bits of the result. The test
 * repeats the whole table on each instruction path InstructionSet reports as supported, then
 * switches back to the path that was active before. With KORVI_PRINT_GOLDEN set, it prints the
 * table in the layout of kGolden instead and skips.
 */
#include "InstructionSet.h"
#include "ProcessorHarness.h"
#include "TestProgrammes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

// The chain's exact output, as checksums of the float bits, over programmes, rates, gains and channel counts.
// Speed work must not change a single bit. A deliberate change of output is made in the reference chain first
// (tests/support/reference), then in the stage until the two agree again, and then regenerates the table with
//   KORVI_PRINT_GOLDEN=1 build/tests/korvi_tests --gtest_filter='GoldenOutput.*'
// and pastes what it prints below, saying so in the commit (on Debian 12 and on Debian 13 alike: the suite checks
// both).
namespace
{
// One row of the table: the first four fields choose the render, and checksum is the hash its
// output must give.
struct GoldenCase
{
    const char* programme;
    double rate;
    float gainDb;
    int channels;
    std::uint64_t checksum;
};

// clang-format off
const std::vector<GoldenCase> kGolden {
    { "white noise", 44100.0, 0.0f, 1, 0x0527a1f47888bbd9ull },
    { "white noise", 44100.0, 0.0f, 2, 0xea458f08376c2158ull },
    { "white noise", 44100.0, 12.0f, 1, 0x675ac98d4c37a0dcull },
    { "white noise", 44100.0, 12.0f, 2, 0x9d224e67ae8c5e0dull },
    { "white noise", 44100.0, 24.0f, 1, 0xa2fba7c7e31fe36bull },
    { "white noise", 44100.0, 24.0f, 2, 0x67245d3cba4040f1ull },
    { "white noise", 48000.0, 0.0f, 1, 0x86adf8c829b7454cull },
    { "white noise", 48000.0, 0.0f, 2, 0x4f6aaba0e17c7225ull },
    { "white noise", 48000.0, 12.0f, 1, 0xacbb171230b164e0ull },
    { "white noise", 48000.0, 12.0f, 2, 0xec9ce7cb89a6b35aull },
    { "white noise", 48000.0, 24.0f, 1, 0xaf683bebba283053ull },
    { "white noise", 48000.0, 24.0f, 2, 0x38a28b28cdbe673aull },
    { "white noise", 96000.0, 0.0f, 1, 0x38c8d029760033a4ull },
    { "white noise", 96000.0, 0.0f, 2, 0xd02267e6753d96d4ull },
    { "white noise", 96000.0, 12.0f, 1, 0xe6472ed497e661cbull },
    { "white noise", 96000.0, 12.0f, 2, 0xe27a6f285b7e7b10ull },
    { "white noise", 96000.0, 24.0f, 1, 0x3cac166bdb03062bull },
    { "white noise", 96000.0, 24.0f, 2, 0xbba3de7bd9c48043ull },
    { "log sweep", 44100.0, 0.0f, 1, 0x0716ebb3d16b6b8aull },
    { "log sweep", 44100.0, 0.0f, 2, 0x179bb9266f84aeffull },
    { "log sweep", 44100.0, 12.0f, 1, 0x1e74f4d0fcfb37c0ull },
    { "log sweep", 44100.0, 12.0f, 2, 0x8f195775ce9f0501ull },
    { "log sweep", 44100.0, 24.0f, 1, 0x842a6e9d828310d4ull },
    { "log sweep", 44100.0, 24.0f, 2, 0x9a7cb01219c05b2dull },
    { "log sweep", 48000.0, 0.0f, 1, 0x91b7a781b3aa4f4eull },
    { "log sweep", 48000.0, 0.0f, 2, 0xf44dd595327ed60full },
    { "log sweep", 48000.0, 12.0f, 1, 0xc375b19662078884ull },
    { "log sweep", 48000.0, 12.0f, 2, 0x034a6bbfa56bf12cull },
    { "log sweep", 48000.0, 24.0f, 1, 0x7eeb2827ae6f3622ull },
    { "log sweep", 48000.0, 24.0f, 2, 0x774949c35e088120ull },
    { "log sweep", 96000.0, 0.0f, 1, 0x527459aceabcc939ull },
    { "log sweep", 96000.0, 0.0f, 2, 0x0c8b6aadfdc4afd8ull },
    { "log sweep", 96000.0, 12.0f, 1, 0xad303bfcaccd286bull },
    { "log sweep", 96000.0, 12.0f, 2, 0x1acf0032a92434eaull },
    { "log sweep", 96000.0, 24.0f, 1, 0xb5b843d0e356402dull },
    { "log sweep", 96000.0, 24.0f, 2, 0x4ebb491f0a9c696full },
    { "drums and bass", 44100.0, 0.0f, 1, 0xc57d2946841596d4ull },
    { "drums and bass", 44100.0, 0.0f, 2, 0x87652bf3f7e9b0d2ull },
    { "drums and bass", 44100.0, 12.0f, 1, 0xfb0f2aee8f6911c1ull },
    { "drums and bass", 44100.0, 12.0f, 2, 0x0e24fa030aa1a837ull },
    { "drums and bass", 44100.0, 24.0f, 1, 0xbab519db5ce240faull },
    { "drums and bass", 44100.0, 24.0f, 2, 0x1daf5076d2d36a87ull },
    { "drums and bass", 48000.0, 0.0f, 1, 0xa06b802f2044c2aaull },
    { "drums and bass", 48000.0, 0.0f, 2, 0xc90c78a7d38c4930ull },
    { "drums and bass", 48000.0, 12.0f, 1, 0x59c3854ac2810b4eull },
    { "drums and bass", 48000.0, 12.0f, 2, 0x27853b0ccde211d6ull },
    { "drums and bass", 48000.0, 24.0f, 1, 0xf2c3b1686e70e4d4ull },
    { "drums and bass", 48000.0, 24.0f, 2, 0x03ff696c34d1a90dull },
    { "drums and bass", 96000.0, 0.0f, 1, 0xf7b2a73d98e110b4ull },
    { "drums and bass", 96000.0, 0.0f, 2, 0x20919ceb217a2009ull },
    { "drums and bass", 96000.0, 12.0f, 1, 0xfc7ad916b3818bd4ull },
    { "drums and bass", 96000.0, 12.0f, 2, 0xa86682281daa2a61ull },
    { "drums and bass", 96000.0, 24.0f, 1, 0x0ddee1580ab80323ull },
    { "drums and bass", 96000.0, 24.0f, 2, 0x6dbb52b23df7fd24ull },
};
// clang-format on

using Programme = juce::AudioBuffer<float> (*) (double, int);
// Maps a table name to its generator; any name other than the first two gives drumsAndBass.
Programme programmeNamed (const std::string& name)
{
    if (name == "white noise")
        return korvi::test::whiteNoise;
    if (name == "log sweep")
        return korvi::test::logSweep;
    return korvi::test::drumsAndBass;
}

// FNV-1a over the bits of every sample, channel after channel.
std::uint64_t checksum (const juce::AudioBuffer<float>& audio)
{
    // Starts from the 64-bit FNV-1a offset basis, so a buffer with no channels or no samples
    // returns this value unchanged.
    std::uint64_t hash = 14695981039346656037ull;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // The float's bits are copied out with memcpy rather than read through a cast pointer,
            // so 0.0f and -0.0f, or two NaNs with different payloads, hash differently.
            std::uint32_t bits;
            const float sample = audio.getSample (c, i);
            std::memcpy (&bits, &sample, sizeof bits);
            for (int byte = 0; byte < 4; ++byte)
            {
                // Feeds the four bytes least significant first, each xored in and then multiplied
                // by the FNV prime, with unsigned wraparound at 2^64.
                hash ^= (bits >> (8 * byte)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}

// Renders rate samples, so 48000 at 48 kHz, which is one second at every rate in the table; a mono
// case takes channel 0 of the generated buffer.
std::uint64_t render (const std::string& programme, double rate, float gainDb, int channels)
{
    const auto stereo = programmeNamed (programme) (rate, (int) rate);
    juce::AudioBuffer<float> audio (channels, stereo.getNumSamples());
    for (int c = 0; c < channels; ++c)
        audio.copyFrom (c, 0, stereo, c, 0, stereo.getNumSamples());
    // Each case gets a new instance, so no filter or limiter state carries over from the previous
    // row.
    korvi::test::PreparedProcessor host (rate, 512, channels, gainDb);
    host.processInBlocks (audio, { 512 });
    return checksum (audio);
}
} // namespace

TEST (GoldenOutput, EveryBitAsRecorded)
{
    // Any value of the variable, even an empty one, selects printing, since only its presence is
    // tested.
    if (std::getenv ("KORVI_PRINT_GOLDEN") != nullptr)
    {
        std::ostringstream table;
        // The loops nest in the same order as kGolden's rows, so the printed lines can replace the
        // table line for line.
        for (const char* programme : { "white noise", "log sweep", "drums and bass" })
            for (double rate : { 44100.0, 48000.0, 96000.0 })
                for (float gainDb : { 0.0f, 12.0f, 24.0f })
                    for (int channels : { 1, 2 })
                        table << "    { \"" << programme << "\", " << std::fixed << std::setprecision (1) << rate
                              << ", " << gainDb << "f, " << channels << ", 0x" << std::hex << std::setw (16)
                              << std::setfill ('0') << render (programme, rate, gainDb, channels) << "ull },\n"
                              << std::dec << std::setfill (' ');
        // std::fixed with precision 1 prints 44100.0 and 12.0f as the table writes them; width 16
        // with fill '0' keeps leading zeros, as in 0x0527a1f47888bbd9, and the stream goes back to
        // decimal and a space fill after each row.
        std::cout << table.str();
        // Skipping rather than passing means a printing run is never reported as a successful
        // check.
        GTEST_SKIP() << "printed the table instead of checking it";
    }

    // One set serves every C library, as the chain takes no maths function's rounding from it that could differ
    // (DecibelMaths): it holds on glibc 2.36 and 2.41 alike. It was recorded on x86-64 and holds on 64-bit ARM;
    // other architectures are not checked.
#if ! defined(__x86_64__) && ! defined(__aarch64__)
    GTEST_SKIP() << "the checksums are checked on x86-64 and 64-bit ARM only; here the reference chain test holds "
                    "the output";
#endif
    // 3 programmes × 3 rates × 3 gains × 2 channel counts = 54, so a row dropped or duplicated
    // when pasting fails here.
    ASSERT_EQ (kGolden.size(), 54u);
    // Kept so that the path active before the test is restored once every path has been checked.
    const auto machinePath = InstructionSet::active();
    for (const auto path : InstructionSet::supportedPaths())
    {
        SCOPED_TRACE (InstructionSet::name (path));
        ASSERT_TRUE (InstructionSet::use (path));
        for (const auto& golden : kGolden)
        {
            SCOPED_TRACE (std::string (golden.programme) + ", " + std::to_string (golden.rate) + " Hz, "
                          + std::to_string (golden.gainDb) + " dB, " + std::to_string (golden.channels) + " channel(s)");
            // The same table is expected on every path, so a path whose output differs from
            // another by a single bit fails here.
            EXPECT_EQ (render (golden.programme, golden.rate, golden.gainDb, golden.channels), golden.checksum);
        }
    }
    // Restores the earlier path, so tests run after this one use that path and not the last one in
    // supportedPaths.
    InstructionSet::use (machinePath);
}
