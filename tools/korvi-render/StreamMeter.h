#pragma once

#include "BlockStage.h"
#include "LoudnessMeter.h"
#include "PlotRecorder.h"

#include <memory>
#include <optional>

// EBU R 128 figures of one stream of a render, measured on a thread of its own while the stream goes on, and the
// picture's series of that stream when there is a picture.
class StreamMeter
{
public:
    struct Picture
    {
        PlotSeries& plot;
        PlotRecorder::Stream stream;
        std::int64_t frames;
    };

    StreamMeter (int channels, double sampleRate, int largestBlock, LoudnessMeter::Figures figures,
                 std::optional<Picture> picture = std::nullopt);

    void add (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb = 0.0f);
    // After the last block; throws what measuring threw (std::bad_alloc). Figures not measured are 0.
    LoudnessMeasurement finish();

    const LoudnessMeter& loudnessMeter() const { return meter; } // after finish()

private:
    LoudnessMeter meter;
    std::optional<PlotRecorder> recorder;
    bool finished = false;
    BlockStage stage; // last, so as to stop before the meter goes
};
