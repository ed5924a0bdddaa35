#include "DemoProgramme.h"
#include "IndependentMeters.h"
#include "ProcessorHarness.h"
#include "ReferenceTruePeak.h"
#include "TestProgrammes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using korvi::test::makeBuffer;
using korvi::test::PreparedProcessor;

// Korvi's promise on the meters that mastering engineers and delivery checks use: whatever goes in, at any gain,
// the output's true peak stays at or below -0.1 dBTP on a long reference interpolator and at or below 0 dBTP on
// libebur128's short one. Judged from outside the plug-in, never by its own detector.
namespace
{
constexpr double kReferenceLimit = 0.98855309; // -0.1 dBTP
constexpr double kEbur128Limit = 1.0; // 0 dBTP
constexpr double kSeconds = 1.5;
constexpr double kTwoPi = 2.0 * juce::MathConstants<double>::pi;

juce::AudioBuffer<float> sine (double rate, int samples, double hz, double phase)
{
    return makeBuffer (2, samples, [=] (int, int i) { return (float) std::sin (kTwoPi * hz / rate * i + phase); });
}

juce::AudioBuffer<float> demo (double, int samples)
{
    // The loudest stretch of the demo, played at whatever rate the row asks for.
    static const auto programme = makeDemoProgramme();
    juce::AudioBuffer<float> stretch (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            stretch.setSample (c, i,
                               programme.getSample (c, (8 * (int) kDemoSampleRate + i) % programme.getNumSamples()));
    return stretch;
}

// Full scale at a quarter of the rate, 45 degrees off the samples: the classic +3 dB inter-sample over.
juce::AudioBuffer<float> squareQuarterRate (double, int samples)
{
    return makeBuffer (2, samples, [] (int, int i) { return (i / 2) % 2 == 0 ? 1.0f : -1.0f; });
}

juce::AudioBuffer<float> pinkNoise (double, int samples)
{
    auto white = korvi::test::makeNoise (2, samples, 1.0f, 303);
    for (int c = 0; c < 2; ++c)
    {
        // Paul Kellet's economy filter: -3 dB per octave within 0.5 dB over the audio band.
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        for (int i = 0; i < samples; ++i)
        {
            const float w = white.getSample (c, i);
            b0 = 0.99765f * b0 + w * 0.0990460f;
            b1 = 0.96300f * b1 + w * 0.2965164f;
            b2 = 0.57000f * b2 + w * 1.0526913f;
            white.setSample (c, i, b0 + b1 + b2 + w * 0.1848f);
        }
    }
    white.applyGain (0.9f / white.getMagnitude (0, samples));
    return white;
}

juce::AudioBuffer<float> clippedSineMaster (double rate, int samples)
{
    return makeBuffer (2, samples, [=] (int c, int i) {
        return (float) std::clamp (1.6 * std::sin (kTwoPi * 997.0 / rate * i + c * 0.4), -1.0, 1.0);
    });
}

juce::AudioBuffer<float> sweepToNearNyquist (double rate, int samples)
{
    const double f0 = 20.0, f1 = 0.45 * rate, seconds = samples / rate, k = std::log (f1 / f0);
    return makeBuffer (2, samples, [=] (int c, int i) {
        const double t = i / rate;
        return 0.9f * (float) std::sin (kTwoPi * f0 * seconds / k * (std::exp (t / seconds * k) - 1.0) + c * 0.3);
    });
}

// Single full-scale samples of either sign, a tenth of a second apart, on silence.
juce::AudioBuffer<float> isolatedClicks (double rate, int samples)
{
    const int spacing = (int) (0.1 * rate);
    return makeBuffer (2, samples,
                       [=] (int c, int i) { return i % spacing == c * 7 ? ((i / spacing) % 2 ? -1.0f : 1.0f) : 0.0f; });
}

struct Material
{
    const char* name;
    std::function<juce::AudioBuffer<float> (double, int)> make;
};

const Material kMaterials[] = {
    { "demo programme", demo },
    { "square at fs/4, 45 degrees", squareQuarterRate },
    { "sine at fs/4", [] (double r, int n) { return sine (r, n, r / 4.0, 0.3); } },
    { "sine at fs/6", [] (double r, int n) { return sine (r, n, r / 6.0, 0.5); } },
    { "sine at 0.45 fs", [] (double r, int n) { return sine (r, n, 0.45 * r, 0.7); } },
    { "white noise", korvi::test::whiteNoise },
    { "pink noise", pinkNoise },
    { "clipped sine master", clippedSineMaster },
    { "log sweep to 0.45 fs", sweepToNearNyquist },
    { "isolated clicks", isolatedClicks },
    { "drums and bass", korvi::test::drumsAndBass },
};

double toDb (double gain) { return 20.0 * std::log10 (gain); }
} // namespace

TEST (TruePeakTable, EveryMaterialRateAndGainStaysUnderTheCeilingOnIndependentMeters)
{
    const korvi::test::ReferenceTruePeak reference;
    std::string worstReferenceRow, worstEbur128Row;
    double worstReference = 0.0, worstEbur128 = 0.0;

    for (const auto& material : kMaterials)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (float gainDb : { 0.0f, 12.0f, 24.0f })
            {
                char row[160];
                std::snprintf (row, sizeof (row), "%s, %.1f kHz, +%.0f dB", material.name, rate / 1000.0,
                               (double) gainDb);
                SCOPED_TRACE (row);

                const int length = (int) (kSeconds * rate);
                auto audio = material.make (rate, length);
                // Room for the chain's delay, so that the end of the material comes out too.
                audio.setSize (2, length + (int) (0.05 * rate), true, true);
                PreparedProcessor host (rate, 512, 2, gainDb);
                host.processInBlocks (audio, { 512 });

                const double referencePeak = reference.measure (audio);
                const double ebur128Peak = korvi::test::ebur128Peaks (audio, rate).truePeak;
                EXPECT_LE (referencePeak, kReferenceLimit);
                EXPECT_LE (ebur128Peak, kEbur128Limit);
                std::printf ("[ %-44s reference %7.3f dBTP, libebur128 %7.3f dBTP ]\n", row, toDb (referencePeak),
                             toDb (ebur128Peak));

                if (referencePeak > worstReference)
                    worstReference = referencePeak, worstReferenceRow = row;
                if (ebur128Peak > worstEbur128)
                    worstEbur128 = ebur128Peak, worstEbur128Row = row;
            }

    std::printf ("[ worst on the reference: %.3f dBTP (%s); on libebur128: %.3f dBTP (%s) ]\n", toDb (worstReference),
                 worstReferenceRow.c_str(), toDb (worstEbur128), worstEbur128Row.c_str());
    ::testing::Test::RecordProperty ("worst reference dBTP", std::to_string (toDb (worstReference)));
    ::testing::Test::RecordProperty ("worst libebur128 dBTP", std::to_string (toDb (worstEbur128)));
}
