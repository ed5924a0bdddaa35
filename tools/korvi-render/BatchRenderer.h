#pragma once

#include "AudioSource.h"
#include "BatchPlan.h"
#include "FileRender.h"
#include "FileReport.h"
#include "RenderOptions.h"
#include "SoundFileReader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Renders the files of one korvi-render call, each on its own: a bad file gets its error in its report and
// does not stop the others.
class BatchRenderer
{
public:
    explicit BatchRenderer (const RenderOptions& options);

    // Plans the batch (see planBatch) before anything is written; returns why it is refused, or nothing.
    std::string plan();

    FileReport renderFile (size_t index); // after plan()
    // With --album, after plan(): every file at one gain, found for the loudness of all of them together.
    std::vector<FileReport> renderAlbum();
    FileReport renderDemo();

    // For the progress bar: frames processed so far and frames the files begun so far will process in all their
    // passes (a loudness search plans four renders and adds any further one as it starts), and the name of the
    // file begun last.
    std::atomic<std::int64_t> framesDone { 0 };
    std::atomic<std::int64_t> framesPlanned { 0 };
    std::string latestFileName() const;

private:
    static constexpr int kPlannedRenders = 4; // for the progress of a loudness search

    OutputPlan outputPlanOf (const RenderJob& job, BitDepth inputDepth) const;
    void noteLatestFile (const std::string& input);
    void drawPlot (PlotSeries& plot, const std::string& output) const; // throws RenderFailure
    void render (AudioSource& source, BitDepth inputDepth, const RenderJob& job, FileReport& report);
    std::unique_ptr<SoundFileReader> openInput (const RenderJob& job, FileReport& report) const;

    const RenderOptions& options;
    std::vector<RenderJob> jobs;
    mutable std::mutex latestLock;
    std::string latestFile;
};
