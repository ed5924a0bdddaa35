#pragma once

#include "AudioSource.h"
#include "FileReport.h"
#include "LoudnessMeter.h"
#include "PlotSeries.h"
#include "SoundFileWriter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Ends the renders of a file: why it failed.
struct RenderFailure
{
    std::string message;
};

// Where one file's output goes and how it is written.
struct OutputPlan
{
    std::string path;
    FileFormat format = FileFormat::Wav;
    BitDepth depth = BitDepth::Int24;
    std::optional<std::uint32_t> ditherSeed;
};

// The renders of one file, each of which writes the output afresh and measures it, so that the last one can
// become the output; the report follows along. Failures throw RenderFailure.
class FileRender
{
public:
    struct Progress
    {
        std::atomic<std::int64_t>& framesDone;
        std::atomic<std::int64_t>& framesPlanned;
        int plannedRenders; // a render beyond these adds its frames to the plan as it starts
    };

    // With a plot, the renders also fill in what the picture shows; the last render's output stays in it.
    FileRender (AudioSource& source, OutputPlan output, Progress progress, FileReport& report,
                PlotSeries* plot = nullptr);

    void measureInput();
    void renderAt (float gainDb);
    void commit();

    const LoudnessMeter& inputMeter() const { return *input; }
    const LoudnessMeter& outputMeter() const { return *output; }

private:
    AudioSource& source;
    OutputPlan plan;
    Progress progress;
    FileReport& report;
    SoundFileWriter writer;
    std::unique_ptr<LoudnessMeter> input, output;
    PlotSeries* plot;
};
