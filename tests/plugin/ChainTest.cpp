#include "IndependentMeters.h"
#include "MeasuredDelay.h"
#include "ProcessorHarness.h"
#include "TestProgrammes.h"

#include <gtest/gtest.h>

#include <cmath>

using korvi::test::PreparedProcessor;

namespace
{
constexpr float kCeiling = 0.9885531f; // -0.1 dBFS

using Programme = juce::AudioBuffer<float> (*) (double, int);
struct NamedProgramme
{
    const char* name;
    Programme make;
};
const NamedProgramme kProgrammes[] = { { "white noise", korvi::test::whiteNoise },
                                       { "log sweep", korvi::test::logSweep },
                                       { "drums and bass", korvi::test::drumsAndBass } };
} // namespace

// When nothing limits, the whole chain is a delay (and a high-pass): a short 2 kHz burst comes out exactly
// as late as the latency the plug-in reports.
TEST (Chain, ReportedLatencyIsTheMeasuredDelay)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PreparedProcessor host (rate, 512);
        const auto input = korvi::test::toneBurst (rate, 8192, 1000);
        auto output = input;
        host.processInBlocks (output, { 512 });
        EXPECT_EQ (host.processor.limiter.gainReductionDb.load(), 0.0f);
        EXPECT_EQ (korvi::test::measuredDelay (input, output, 4000), host.processor.getLatencySamples());
    }
}

// At the full +24 dB, measured independently with libebur128: no sample above -0.1 dBFS. The true peak is
// printed for the record.
TEST (Chain, FullGainStaysUnderTheCeilingByAnIndependentMeter)
{
    constexpr double rate = 48000.0;
    for (const auto& programme : kProgrammes)
    {
        SCOPED_TRACE (programme.name);
        PreparedProcessor host (rate, 512, 2, 24.0f);
        auto audio = programme.make (rate, 4 * 48000);
        host.processInBlocks (audio, { 512 });
        EXPECT_LE (audio.getMagnitude (0, audio.getNumSamples()), kCeiling * 1.00001f);

        const auto [samplePeak, truePeak] = korvi::test::ebur128Peaks (audio, rate);
        ASSERT_GE (samplePeak, 0.0);
        EXPECT_LE (20.0 * std::log10 (samplePeak), -0.1 + 1.0e-4);
        std::cout << "[ " << programme.name << " at +24 dB: sample peak " << 20.0 * std::log10 (samplePeak)
                  << " dBFS, true peak " << 20.0 * std::log10 (truePeak) << " dBTP ]\n";
        ::testing::Test::RecordProperty (std::string (programme.name) + " true peak dBTP",
                                         std::to_string (20.0 * std::log10 (truePeak)));
    }
}

// The rates korvi-render accepts, from 8 kHz to 384 kHz: the chain holds its ceiling and stays finite at all.
TEST (Chain, HoldsTheCeilingAtEveryRateItIsMadeFor)
{
    for (double rate : { 8000.0, 11025.0, 32000.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        PreparedProcessor host (rate, 1000, 2, 24.0f);
        auto audio = korvi::test::drumsAndBass (rate, (int) rate);
        host.processInBlocks (audio, { 1000 });
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (c, i)));
        EXPECT_LE (audio.getMagnitude (0, audio.getNumSamples()), kCeiling * 1.00001f);
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.9f);
    }
}

// Loud material, then 10 s of silence: every state is back at the value a fresh instance starts from, so that the
// same programme comes out bit for bit the same, as a null test of an export against a render expects.
TEST (Chain, ComesBackExactlyToRestAfterSilence)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PreparedProcessor used (rate, 512, 2, 12.0f), fresh (rate, 512, 2, 12.0f);
        auto loud = korvi::test::drumsAndBass (rate, (int) (2 * rate));
        used.processInBlocks (loud, { 512 });
        juce::AudioBuffer<float> silence (2, (int) (10 * rate));
        silence.clear();
        used.processInBlocks (silence, { 512 });

        const auto programme = korvi::test::whiteNoise (rate, (int) (0.5 * rate));
        auto afterSilence = programme, fromFresh = programme;
        used.processInBlocks (afterSilence, { 512 });
        fresh.processInBlocks (fromFresh, { 512 });
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < programme.getNumSamples(); ++i)
                ASSERT_EQ (afterSilence.getSample (c, i), fromFresh.getSample (c, i))
                    << "channel " << c << ", sample " << i;
    }
}
