// Prints the loudness curve of a file, or of the built-in demo programme, through the chain, as GainSearchTest
// reads it: the input's integrated loudness and sample peak, then at each 0.1 dB step of the gain from 0 to 24 dB
// the output's integrated loudness and korvi-render's forecast of it (LUFS, to 0.0001).
// Usage: korvi_loudness_curve FILE|--demo [DESCRIPTION]
#include "BufferSource.h"
#include "ChainRenderer.h"
#include "DemoProgramme.h"
#include "LoudnessMeter.h"
#include "LoudnessModel.h"
#include "SilencedFaultsSource.h"
#include "SoundFileReader.h"
#include "WorkerPool.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kSteps = 241;

double rounded (double lufs) { return std::round (lufs * 1.0e4) / 1.0e4; }

// A fresh source of the same audio for each of the renders that run side by side.
struct Opened
{
    std::unique_ptr<SoundFileReader> reader;
    std::unique_ptr<AudioSource> audio;
    std::string error;
};

Opened open (const std::string& name)
{
    Opened opened;
    if (name == "--demo")
    {
        opened.audio = std::make_unique<BufferSource> (makeDemoProgramme(), kDemoSampleRate);
        return opened;
    }
    opened.reader = std::make_unique<SoundFileReader>();
    opened.error = opened.reader->open (name);
    opened.audio = std::make_unique<SilencedFaultsSource> (*opened.reader);
    return opened;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: korvi_loudness_curve FILE|--demo [DESCRIPTION]\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    auto first = open (argv[1]);
    if (! first.error.empty())
    {
        std::fprintf (stderr, "%s: %s\n", argv[1], first.error.c_str());
        return 1;
    }
    auto& source = *first.audio;
    LoudnessMeter input (source.channels(), source.sampleRate(), LoudnessMeter::loudness);
    LoudnessModel model (source.channels(), source.sampleRate());
    juce::AudioBuffer<float> block (source.channels(), 4096);
    for (int n; (n = source.read (block)) > 0;)
    {
        input.add (block, 0, n);
        model.add (block, 0, n);
    }
    const auto forecast = model.loudnessCurve();

    std::vector<double> curve (kSteps);
    WorkerPool pool (kSteps, (int) std::thread::hardware_concurrency() - 1, [&] (int step) {
        auto stepSource = open (argv[1]);
        LoudnessMeter output (stepSource.audio->channels(), stepSource.audio->sampleRate(),
                              LoudnessMeter::integratedLoudness);
        renderThroughChain (
            *stepSource.audio, (float) step / 10.0f,
            [&] (const juce::AudioBuffer<float>& out, int start, int n, float) { output.add (out, start, n); });
        curve[(size_t) step] = rounded (output.measurement().integratedLufs);
    });
    pool.wait();

    const auto levels = input.measurement();
    std::printf ("# %s. Integrated loudness (LUFS)\n# through the chain at each 0.1 dB gain step, and korvi-render's "
                 "forecast of it, by\n# build/tests/korvi_loudness_curve; first the input's loudness and sample peak.\n",
                 argc > 2 ? argv[2] : argv[1]);
    std::printf ("input %.4f %.4f\n", rounded (levels.integratedLufs), rounded (levels.samplePeakDbfs));
    for (int step = 0; step < kSteps; ++step)
        std::printf ("%d %.4f %.4f\n", step, curve[(size_t) step], rounded (forecast[(size_t) step]));
    return 0;
}
