#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Real recordings to time the chain on, besides the built-in material: the files named on the command line
// (after the benchmark library has taken its own options), else every WAV in the 48 kHz folder that
// scripts/recordings.sh makes, when KORVI_RECORDINGS names its folder. Read whole, as stereo.
struct Recording
{
    std::string name; // the file's name without its extension
    double sampleRate = 0.0;
    juce::AudioBuffer<float> audio;
};

// The levels the recordings are driven at, in dB of gain: where real use drives a maximiser.
inline const std::vector<int>& recordingGainsDb()
{
    static const std::vector<int> gains { 12, 24 };
    return gains;
}

inline std::vector<Recording> loadRecordings (int argc, char** argv)
{
    std::vector<std::string> paths (argv + 1, argv + argc);
    if (paths.empty())
        if (const char* folder = std::getenv ("KORVI_RECORDINGS"))
            for (const auto& file : juce::File (folder).getChildFile ("48000").findChildFiles (
                     juce::File::findFiles, false, "*.wav", juce::File::FollowSymlinks::no))
                paths.push_back (file.getFullPathName().toStdString());
    std::sort (paths.begin(), paths.end());

    std::vector<Recording> recordings;
    for (const auto& path : paths)
    {
        SF_INFO info {};
        SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
        if (file == nullptr || info.channels < 1 || info.channels > 2)
        {
            std::fprintf (stderr, "%s: not a mono or stereo file libsndfile reads; left out\n", path.c_str());
            if (file != nullptr)
                sf_close (file);
            continue;
        }
        std::vector<float> interleaved ((size_t) info.frames * (size_t) info.channels);
        const auto frames = (int) sf_readf_float (file, interleaved.data(), info.frames);
        sf_close (file);
        Recording recording { juce::File (path).getFileNameWithoutExtension().toStdString(), (double) info.samplerate,
                              juce::AudioBuffer<float> (2, frames) };
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                recording.audio.setSample (c, i, interleaved[(size_t) i * (size_t) info.channels
                                                             + (size_t) std::min (c, info.channels - 1)]);
        recordings.push_back (std::move (recording));
    }
    return recordings;
}

// A benchmark program's main: the library's options first, then the recordings, whose benchmarks
// `registerRecordings` adds to the built-in ones.
template <typename Register>
int runBenchmarksWithRecordings (int argc, char** argv, Register&& registerRecordings)
{
    benchmark::Initialize (&argc, argv);
    const auto recordings = loadRecordings (argc, argv);
    registerRecordings (recordings);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
