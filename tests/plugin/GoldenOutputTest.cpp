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
    { "white noise", 44100.0, 0.0f, 1, 0x629fcdcf37d85c92ull },
    { "white noise", 44100.0, 0.0f, 2, 0x921c082b5e47fc79ull },
    { "white noise", 44100.0, 12.0f, 1, 0x992fd3dee15b9551ull },
    { "white noise", 44100.0, 12.0f, 2, 0x13645bb68d1a1ca7ull },
    { "white noise", 44100.0, 24.0f, 1, 0xf9edab841bac1059ull },
    { "white noise", 44100.0, 24.0f, 2, 0x7e7d569ba2012766ull },
    { "white noise", 48000.0, 0.0f, 1, 0x0e742c6c9c228e38ull },
    { "white noise", 48000.0, 0.0f, 2, 0xd4e9b961f8b43096ull },
    { "white noise", 48000.0, 12.0f, 1, 0x0921e55d7d3c0fd8ull },
    { "white noise", 48000.0, 12.0f, 2, 0x0af7aa496c55aa8bull },
    { "white noise", 48000.0, 24.0f, 1, 0xddb7697b3cd3bbe4ull },
    { "white noise", 48000.0, 24.0f, 2, 0x2825440524cd2354ull },
    { "white noise", 96000.0, 0.0f, 1, 0xff53ca6a9ed5647cull },
    { "white noise", 96000.0, 0.0f, 2, 0xdf5c8bfc8de89087ull },
    { "white noise", 96000.0, 12.0f, 1, 0x0f5bb6c013dd206full },
    { "white noise", 96000.0, 12.0f, 2, 0x1b1365d0b0d6bcd7ull },
    { "white noise", 96000.0, 24.0f, 1, 0x987230313f10dcc1ull },
    { "white noise", 96000.0, 24.0f, 2, 0x493390469048f7dbull },
    { "log sweep", 44100.0, 0.0f, 1, 0xd0cf66e13b78b4b9ull },
    { "log sweep", 44100.0, 0.0f, 2, 0x2d019d7be75c7ae1ull },
    { "log sweep", 44100.0, 12.0f, 1, 0xec195598f16b93e1ull },
    { "log sweep", 44100.0, 12.0f, 2, 0x6e955cdaeee3538eull },
    { "log sweep", 44100.0, 24.0f, 1, 0x47115520f15e772cull },
    { "log sweep", 44100.0, 24.0f, 2, 0x20ce0c5f88b06d52ull },
    { "log sweep", 48000.0, 0.0f, 1, 0x4a357bef008b9b92ull },
    { "log sweep", 48000.0, 0.0f, 2, 0x51a5100e27a9532eull },
    { "log sweep", 48000.0, 12.0f, 1, 0x8bcee165c38bc00cull },
    { "log sweep", 48000.0, 12.0f, 2, 0xd15080083873d6fdull },
    { "log sweep", 48000.0, 24.0f, 1, 0xf97bda81e7d39fd0ull },
    { "log sweep", 48000.0, 24.0f, 2, 0xf50cd5cfa3d9cdc8ull },
    { "log sweep", 96000.0, 0.0f, 1, 0x71b1b93f5538053aull },
    { "log sweep", 96000.0, 0.0f, 2, 0xd5f9a3912e41f9efull },
    { "log sweep", 96000.0, 12.0f, 1, 0xbf9eb51581ba663cull },
    { "log sweep", 96000.0, 12.0f, 2, 0xa8cb9c6e4680a1b5ull },
    { "log sweep", 96000.0, 24.0f, 1, 0x3ac59a19eed74f77ull },
    { "log sweep", 96000.0, 24.0f, 2, 0x853270c9a173970eull },
    { "drums and bass", 44100.0, 0.0f, 1, 0xf905cf87d0b340bfull },
    { "drums and bass", 44100.0, 0.0f, 2, 0x2027d55fcbbee49eull },
    { "drums and bass", 44100.0, 12.0f, 1, 0x28355198600c9285ull },
    { "drums and bass", 44100.0, 12.0f, 2, 0x9b3d50952ddccf14ull },
    { "drums and bass", 44100.0, 24.0f, 1, 0x5ae599326221dda9ull },
    { "drums and bass", 44100.0, 24.0f, 2, 0x031ed85d3091df10ull },
    { "drums and bass", 48000.0, 0.0f, 1, 0xd5750970f537b1c8ull },
    { "drums and bass", 48000.0, 0.0f, 2, 0xfdd90f27acffa147ull },
    { "drums and bass", 48000.0, 12.0f, 1, 0x5e8daa707767ccc1ull },
    { "drums and bass", 48000.0, 12.0f, 2, 0xb749c07e8566c086ull },
    { "drums and bass", 48000.0, 24.0f, 1, 0x3ae446e2c9c33d72ull },
    { "drums and bass", 48000.0, 24.0f, 2, 0xa84e99e4c5ce90c6ull },
    { "drums and bass", 96000.0, 0.0f, 1, 0x19c50affd539d0f4ull },
    { "drums and bass", 96000.0, 0.0f, 2, 0x356be81275d2a2b7ull },
    { "drums and bass", 96000.0, 12.0f, 1, 0x7c743dceb7fb5342ull },
    { "drums and bass", 96000.0, 12.0f, 2, 0xeaec5f89f30fac5dull },
    { "drums and bass", 96000.0, 24.0f, 1, 0x762963704b74ef9eull },
    { "drums and bass", 96000.0, 24.0f, 2, 0xc7c6fe3f36620a58ull },
};
// clang-format on

using Programme = juce::AudioBuffer<float> (*) (double, int);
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
    std::uint64_t hash = 14695981039346656037ull;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            std::uint32_t bits;
            const float sample = audio.getSample (c, i);
            std::memcpy (&bits, &sample, sizeof bits);
            for (int byte = 0; byte < 4; ++byte)
            {
                hash ^= (bits >> (8 * byte)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}

std::uint64_t render (const std::string& programme, double rate, float gainDb, int channels)
{
    const auto stereo = programmeNamed (programme) (rate, (int) rate);
    juce::AudioBuffer<float> audio (channels, stereo.getNumSamples());
    for (int c = 0; c < channels; ++c)
        audio.copyFrom (c, 0, stereo, c, 0, stereo.getNumSamples());
    korvi::test::PreparedProcessor host (rate, 512, channels, gainDb);
    host.processInBlocks (audio, { 512 });
    return checksum (audio);
}
} // namespace

TEST (GoldenOutput, EveryBitAsRecorded)
{
    if (std::getenv ("KORVI_PRINT_GOLDEN") != nullptr)
    {
        std::ostringstream table;
        for (const char* programme : { "white noise", "log sweep", "drums and bass" })
            for (double rate : { 44100.0, 48000.0, 96000.0 })
                for (float gainDb : { 0.0f, 12.0f, 24.0f })
                    for (int channels : { 1, 2 })
                        table << "    { \"" << programme << "\", " << std::fixed << std::setprecision (1) << rate
                              << ", " << gainDb << "f, " << channels << ", 0x" << std::hex << std::setw (16)
                              << std::setfill ('0') << render (programme, rate, gainDb, channels) << "ull },\n"
                              << std::dec << std::setfill (' ');
        std::cout << table.str();
        GTEST_SKIP() << "printed the table instead of checking it";
    }

    // One set serves every C library, as the chain takes no maths function's rounding from it that could differ
    // (DecibelMaths): it holds on glibc 2.36 and 2.41 alike. It was recorded on x86-64; other architectures
    // need their own.
#if ! defined(__x86_64__)
    GTEST_SKIP() << "the checksums are recorded for x86-64 only; here the reference chain test holds the output";
#endif
    ASSERT_EQ (kGolden.size(), 54u);
    const auto machinePath = InstructionSet::active();
    for (const auto path : InstructionSet::supportedPaths())
    {
        SCOPED_TRACE (InstructionSet::name (path));
        ASSERT_TRUE (InstructionSet::use (path));
        for (const auto& golden : kGolden)
        {
            SCOPED_TRACE (std::string (golden.programme) + ", " + std::to_string (golden.rate) + " Hz, "
                          + std::to_string (golden.gainDb) + " dB, " + std::to_string (golden.channels) + " channel(s)");
            EXPECT_EQ (render (golden.programme, golden.rate, golden.gainDb, golden.channels), golden.checksum);
        }
    }
    InstructionSet::use (machinePath);
}
