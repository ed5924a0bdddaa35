#pragma once

#include "LoudnessMeter.h"
#include "PlotSeries.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <limits>

// Samples one stream of a render into its picture while the stream passes through its loudness meter. The meter
// takes the frames in pieces that end where the picture's segments (PlotSeries::kPoints of them over the file's
// length) and seconds end, and its readings there are noted: the short-term loudness of either stream; of the
// output also the limiting meter's deepest reading in each segment and the highest true peak in each second.
class PlotRecorder
{
public:
    enum class Stream
    {
        input,
        output
    };

    // Starts the stream's series in the picture afresh.
    PlotRecorder (PlotSeries& plot, Stream stream, LoudnessMeter& meter, std::int64_t frames, double sampleRate);

    // Adds n frames of block from sample start on; limitingDb is what the limiting meter read for them.
    void add (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb = 0.0f);
    // After the last frames: the true peak of the last second, if it was not a whole one.
    void finish();

private:
    PlotSeries& plot;
    const Stream stream;
    LoudnessMeter& meter;
    const std::int64_t frames;
    const std::int64_t second;
    // Where the stream stands, and what the current segment and second hold so far.
    std::int64_t position = 0;
    float limitingDb = 0.0f;
    float truePeakDbtp = -std::numeric_limits<float>::infinity();
};
