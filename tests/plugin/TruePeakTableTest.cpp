#include "DemoProgramme.h"
#include "IdealTruePeak.h"
#include "IndependentMeters.h"
#include "ProcessorHarness.h"
#include "ReferenceTruePeak.h"
#include "TableFilterTruePeak.h"
#include "TestProgrammes.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using korvi::test::makeBuffer;
using korvi::test::PreparedProcessor;

// Korvi's promise on the meters that mastering engineers and delivery checks use: whatever goes in, at any gain,
// the output's true peak stays at or below -0.1 dBTP on a windowed sinc over 256 samples, on the table filter that
// BS.1770 prints and on libebur128, and on recorded music at or below 0 dBTP on an ideal reconstruction. Judged
// from outside the plug-in, never by its own detector.
namespace
{
constexpr double kReferenceLimit = 0.98855309; // -0.1 dBTP
constexpr double kIdealLimitOnRecordings = 1.0; // 0 dBTP
constexpr double kSeconds = 1.5;
constexpr double kRecordedSeconds = 5.0;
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

// Noise from 0.4 to 0.5 times the rate: white noise low-passed at a tenth of the rate, then shifted up to Nyquist
// by flipping every other sample's sign. Its peaks build up over hundreds of samples between the samples.
juce::AudioBuffer<float> noiseNearNyquist (double, int samples)
{
    const auto white = korvi::test::makeNoise (2, samples + 100, 1.0f, 404);
    std::array<double, 101> lowPass {};
    for (int k = 0; k <= 100; ++k)
    {
        const double t = k - 50, hann = 0.5 - 0.5 * std::cos (kTwoPi * k / 100.0);
        lowPass[(size_t) k] = (t == 0.0 ? 0.2
                                        : std::sin (0.2 * juce::MathConstants<double>::pi * t)
                                       / (juce::MathConstants<double>::pi * t))
            * hann;
    }
    auto band = makeBuffer (2, samples, [&] (int c, int i) {
        double sum = 0.0;
        for (int k = 0; k <= 100; ++k)
            sum += lowPass[(size_t) k] * white.getSample (c, i + k);
        return (float) (i % 2 == 0 ? sum : -sum);
    });
    band.applyGain (0.9f / band.getMagnitude (0, samples));
    return band;
}

// A square wave drawn sample by sample, not band-limited: its harmonics fold back all over the band, up to
// Nyquist.
juce::AudioBuffer<float> aliasedSquare (double rate, int samples)
{
    return makeBuffer (
        2, samples, [=] (int c, int i) { return std::fmod (1234.5 / rate * i + 0.25 * c, 1.0) < 0.5 ? 0.9f : -0.9f; });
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
    { "noise from 0.4 to 0.5 fs", noiseNearNyquist },
    { "aliased square at 1234.5 Hz", aliasedSquare },
};

double toDb (double gain) { return 20.0 * std::log10 (gain); }

// The first seconds of a real recording, decoded at the row's rate by scripts/recordings.sh into the folder that
// KORVI_RECORDINGS names; empty when the folder is not given.
juce::AudioBuffer<float> recording (const std::string& name, double rate, int samples)
{
    const char* folder = std::getenv ("KORVI_RECORDINGS");
    if (folder == nullptr)
        return {};
    const auto path = std::string (folder) + "/" + std::to_string ((int) rate) + "/" + name + ".wav";
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2 || info.samplerate != (int) rate)
    {
        ADD_FAILURE() << "cannot read " << path << " as stereo at " << rate << " Hz: run scripts/recordings.sh";
        if (file != nullptr)
            sf_close (file);
        return {};
    }
    std::vector<float> interleaved ((size_t) samples * 2, 0.0f);
    sf_readf_float (file, interleaved.data(), samples);
    sf_close (file);
    return makeBuffer (2, samples, [&] (int c, int i) { return interleaved[(size_t) (2 * i + c)]; });
}

const char* const kRecordings[] = { "orchestral", "quiet", "rock", "drums" };

// The meters that judge a row, and the worst reading of each over the table.
struct Meters
{
    const korvi::test::ReferenceTruePeak shortSinc; // 64 taps, 16 times
    const korvi::test::ReferenceTruePeak longSinc { 256, 32, 12.0 };
    korvi::test::IdealTruePeak ideal;

    struct Worst
    {
        const char* meter;
        double peak = 0.0;
        std::string row;
    };
    Worst worst[5] = { { "64-sample sinc", 0.0, {} },
                       { "256-sample sinc", 0.0, {} },
                       { "BS.1770 table filter", 0.0, {} },
                       { "libebur128", 0.0, {} },
                       { "ideal reconstruction", 0.0, {} } };

    void judge (const juce::AudioBuffer<float>& audio, double rate, const std::string& row, bool recorded)
    {
        const double peaks[5] = { shortSinc.measure (audio), longSinc.measure (audio),
                                  korvi::test::tableFilterTruePeak (audio),
                                  korvi::test::ebur128Peaks (audio, rate).truePeak, ideal.measure (audio) };
        // The 64-sample sinc is only reported: near Nyquist its own phase errors read noise up to 0.2 dB above
        // what the 256-sample one and an ideal converter show, as any short interpolator's do.
        for (int m = 1; m < 4; ++m)
        {
            EXPECT_LE (peaks[m], kReferenceLimit) << worst[m].meter;
        }
        if (recorded)
        {
            EXPECT_LE (peaks[4], kIdealLimitOnRecordings) << worst[4].meter;
        }
        std::printf ("[ %-48s %8.3f %8.3f %8.3f %8.3f %8.3f ]\n", row.c_str(), toDb (peaks[0]), toDb (peaks[1]),
                     toDb (peaks[2]), toDb (peaks[3]), toDb (peaks[4]));
        for (int m = 0; m < 5; ++m)
            if (peaks[m] > worst[m].peak)
                worst[m].peak = peaks[m], worst[m].row = row;
    }
};
} // namespace

TEST (TruePeakTable, EveryMaterialRateAndGainStaysUnderTheCeilingOnIndependentMeters)
{
    std::vector<Material> materials (std::begin (kMaterials), std::end (kMaterials));
    if (std::getenv ("KORVI_RECORDINGS") != nullptr)
        for (const char* name : kRecordings)
            materials.push_back ({ name, [name] (double r, int n) { return recording (name, r, n); } });
    else
        std::printf ("[ no recordings: KORVI_RECORDINGS names no folder (scripts/recordings.sh makes one) ]\n");
    const size_t synthetic = std::size (kMaterials);

    Meters meters;
    std::printf ("[ %-48s %8s %8s %8s %8s %8s ]\n", "dBTP of the output", "sinc 64", "sinc 256", "table", "ebur128",
                 "ideal");
    for (size_t m = 0; m < materials.size(); ++m)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (float gainDb : { 0.0f, 12.0f, 24.0f })
            {
                char row[160];
                std::snprintf (row, sizeof (row), "%s, %.1f kHz, +%.0f dB", materials[m].name, rate / 1000.0,
                               (double) gainDb);
                SCOPED_TRACE (row);

                const int length = (int) ((m < synthetic ? kSeconds : kRecordedSeconds) * rate);
                auto audio = materials[m].make (rate, length);
                if (audio.getNumSamples() == 0)
                    continue;
                // Room for the chain's delay, so that the end of the material comes out too.
                audio.setSize (2, length + (int) (0.05 * rate), true, true);
                PreparedProcessor host (rate, 512, 2, gainDb);
                host.processInBlocks (audio, { 512 });
                meters.judge (audio, rate, row, m >= synthetic);
            }

    for (const auto& worst : meters.worst)
    {
        std::printf ("[ worst on the %s: %.3f dBTP (%s) ]\n", worst.meter, toDb (worst.peak), worst.row.c_str());
        ::testing::Test::RecordProperty (std::string ("worst dBTP, ") + worst.meter, std::to_string (toDb (worst.peak)));
    }
}
