// Prints the loudness curve of a file through the chain, as GainSearchTest reads it: the input's integrated
// loudness and sample peak, then the output's integrated loudness (LUFS, to 0.0001) at
// each 0.1 dB step of the gain from 0 to 24 dB. Usage: korvi_loudness_curve FILE [DESCRIPTION]
#include "ChainRenderer.h"
#include "LoudnessMeter.h"
#include "SilencedFaultsSource.h"
#include "SoundFileReader.h"
#include "WorkerPool.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
constexpr int kSteps = 241;

double rounded (double lufs) { return std::round (lufs * 1.0e4) / 1.0e4; }
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: korvi_loudness_curve FILE [DESCRIPTION]\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    SoundFileReader reader;
    if (const auto error = reader.open (argv[1]); ! error.empty())
    {
        std::fprintf (stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    SilencedFaultsSource source (reader);
    LoudnessMeter input (source.channels(), source.sampleRate(), LoudnessMeter::loudness);
    juce::AudioBuffer<float> block (source.channels(), 4096);
    for (int n; (n = source.read (block)) > 0;)
        input.add (block, 0, n);

    std::vector<double> curve (kSteps);
    WorkerPool pool (kSteps, (int) std::thread::hardware_concurrency() - 1, [&] (int step) {
        SoundFileReader stepReader;
        stepReader.open (argv[1]);
        SilencedFaultsSource stepSource (stepReader);
        LoudnessMeter output (stepSource.channels(), stepSource.sampleRate(), LoudnessMeter::integratedLoudness);
        renderThroughChain (stepSource, (float) step / 10.0f,
                            [&] (const juce::AudioBuffer<float>& out, int start, int n, float) { output.add (out, start, n); });
        curve[(size_t) step] = rounded (output.measurement().integratedLufs);
    });
    pool.wait();

    const auto levels = input.measurement();
    std::printf ("# %s. Integrated loudness (LUFS)\n# through the chain at each 0.1 dB gain step, by "
                 "build/tests/korvi_loudness_curve; first the input's loudness and\n# sample peak.\n",
                 argc > 2 ? argv[2] : argv[1]);
    std::printf ("input %.4f %.4f\n", rounded (levels.integratedLufs), rounded (levels.samplePeakDbfs));
    for (int step = 0; step < kSteps; ++step)
        std::printf ("%d %.4f\n", step, curve[(size_t) step]);
    return 0;
}
