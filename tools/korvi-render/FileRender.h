#pragma once

#include "AudioSource.h"
#include "FileReport.h"
#include "LoudnessMeter.h"
#include "LoudnessModel.h"
#include "PlotSeries.h"
#include "SilencedFaultsSource.h"
#include "SoundFileWriter.h"
#include "StreamMeter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The renders of one file: trials that measure the output's integrated loudness alone, renders written to
// temporary files beside the output that may become it, and the report, which follows along. Failures throw
// RenderFailure.
class FileRender
{
public:
    struct Progress
    {
        std::atomic<std::int64_t>& framesDone;
        std::atomic<std::int64_t>& framesPlanned;
        int plannedRenders; // a render beyond these adds its frames to the plan as it starts
    };

    // With a plot, written renders also fill in what the picture shows; the one committed stays in it.
    FileRender (AudioSource& source, OutputPlan output, Progress progress, FileReport& report,
                PlotSeries* plot = nullptr);

    // A pass over the input alone, before trials: its loudness and sample peak are in the report on return, and
    // the forecast of the output's loudness is made; its true peak is measured beside the first render, and is in
    // the report after commit().
    void measureInput();
    // A render measured for its integrated loudness alone, and not written.
    double trialLoudness (float gainDb);
    // A render written and measured, which commit() can keep. Of those written for a loudness target, only the
    // nearest below and the nearest above the target are kept: the ends of the search's bracket. Their true peak,
    // four times as costly as all other figures together, is measured by reading back the one committed, unless
    // a picture needs it over time.
    double writtenLoudness (float gainDb, std::optional<double> targetLufs = std::nullopt);
    // Moves the render at this gain into place, writing it first if it was not.
    void commit (float gainDb);

    // The input's, and the latest trial's: for an album's loudness.
    const LoudnessMeter& inputMeter() const { return input->loudnessMeter(); }
    const LoudnessMeter& outputMeter() const { return output->loudnessMeter(); }
    const LoudnessModel& loudnessModel() const { return *model; } // after measureInput()

private:
    static constexpr int kBlockSize = 4096;

    struct Written
    {
        float gainDb = 0.0f;
        SoundFileWriter writer;
        LoudnessMeasurement output;
        bool truePeakMeasured = true;
        float deepestLimitingDb = 0.0f;
        double seconds = 0.0;
        PlotSeries plot;
    };

    std::unique_ptr<StreamMeter> newMeter (LoudnessMeter::Figures figures, PlotSeries* picture,
                                           PlotRecorder::Stream stream) const;
    RenderPass pass (float gainDb, StreamMeter& outputMeter, const BlockSink& alsoOutput);
    void keepBracketEnds (double targetLufs);
    double truePeakOfWritten (SoundFileWriter& writer);

    SilencedFaultsSource source;
    OutputPlan plan;
    Progress progress;
    FileReport& report;
    PlotSeries* plot;
    // The input's true peak has a meter of its own when the input is measured before trials, so that the search
    // need not wait for it: the costly part of the measurement then runs beside the chain.
    std::unique_ptr<StreamMeter> input, inputTruePeak, output;
    std::unique_ptr<LoudnessModel> model;
    std::vector<std::unique_ptr<Written>> written;
};
