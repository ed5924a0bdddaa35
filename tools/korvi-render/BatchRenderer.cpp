/*
 * Renders each planned job through the chain. renderFile and renderDemo take one source through a
 * FileRender, at a fixed gain or at the gain a loudness search picks. renderAlbum opens every
 * input first, measures them all, and searches for one gain against the loudness of all the tracks
 * together. plan() must run first, because it fills jobs, which renderFile indexes and renderAlbum
 * walks. Failures are caught per file as RenderFailure or bad_alloc and written into that file's
 * report. framesDone, framesPlanned and the latest file name (the last behind latestLock) are
 * shared with whatever reads progress while workers run.
 */
#include "BatchRenderer.h"

#include "BufferSource.h"
#include "ChainRenderer.h"
#include "DemoProgramme.h"
#include "FileRender.h"
#include "GainSearch.h"
#include "LoudnessPlot.h"
#include "SoundFileReader.h"
#include "WorkerPool.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace
{
// The same seed for the same output name on every run, a different one for each file of a batch.
std::uint32_t ditherSeedFor (const std::string& outputPath)
{
    // FNV-1a runs over the output's file name only, not its folder, so two outputs named alike in
    // different folders get the same seed, and renaming a file changes its seed.
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : juce::File (outputPath).getFileName().toStdString())
        hash = (hash ^ (std::uint8_t) c) * 16777619u;
    return hash;
}

const char* const kSilent = "silent: no gain reaches a loudness";

std::string tooShortForATarget (const AudioSource& source)
{
    // snprintf cuts a longer message at 159 characters and always terminates it.
    char text[160];
    std::snprintf (text, sizeof (text),
                   "too short for a loudness target: %.3f s of audio, and integrated loudness needs %.1f s",
                   (double) source.frames() / source.sampleRate(), kShortestMeasurable);
    return text;
}
} // namespace

BatchRenderer::BatchRenderer (const RenderOptions& renderOptions) : options (renderOptions) {}

std::string BatchRenderer::plan()
{
    // Replaces any jobs from an earlier plan; the jobs are kept even when the batch is refused.
    auto planned = planBatch (options);
    jobs = std::move (planned.jobs);
    return planned.refusal;
}

std::string BatchRenderer::latestFileName() const
{
    // Locked because a progress reader calls this while workers call noteLatestFile.
    const std::scoped_lock lock (latestLock);
    return latestFile;
}

// The job's input, open and of a rate the chain works at, with its output folder made; or null, with the report
// saying why.
std::unique_ptr<SoundFileReader> BatchRenderer::openInput (const RenderJob& job, FileReport& report) const
{
    // An error found while planning comes first, so an input that failed to open then is not
    // opened again.
    report.inputFile = job.input;
    report.error = job.error;
    if (! report.error.empty())
        return nullptr;
    // The file is opened afresh here, since planBatch's reader was local to it.
    auto reader = std::make_unique<SoundFileReader>();
    report.error = reader->open (job.input);
    if (! report.error.empty())
        return nullptr;
    report.error = unsupportedSampleRate (reader->sampleRate());
    if (! report.error.empty())
        return nullptr;
    // Several workers may get here at once: whoever makes the folder, it only has to exist afterwards.
    const auto folder = juce::File (job.output).getParentDirectory();
    if (job.inFolder && ! folder.createDirectory().wasOk() && ! folder.isDirectory())
    {
        report.error = "cannot create the output folder " + options.output;
        return nullptr;
    }
    return reader;
}

FileReport BatchRenderer::renderFile (size_t index)
{
    FileReport report;
    // A null reader leaves the open error in report, and nothing is rendered.
    if (auto reader = openInput (jobs[index], report))
        render (*reader, reader->depth(), jobs[index], report);
    return report;
}

std::vector<FileReport> BatchRenderer::renderAlbum()
{
    std::vector<FileReport> reports (jobs.size());
    // Each FileRender is given a reference to its reader, so the readers must stay alive as long
    // as the tracks; all these vectors are indexed like jobs.
    std::vector<std::unique_ptr<SoundFileReader>> readers (jobs.size());
    std::vector<std::unique_ptr<FileRender>> tracks (jobs.size());
    std::vector<PlotSeries> plots (jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i)
        if ((readers[i] = openInput (jobs[i], reports[i])))
            tracks[i] = std::make_unique<FileRender> (*readers[i], outputPlanOf (jobs[i], readers[i]->depth()),
                                                      FileRender::Progress { framesDone, framesPlanned, kPlannedRenders },
                                                      reports[i], options.plot ? &plots[i] : nullptr);

    // Runs a step on every track still going, a few at once; a track that fails drops out with its error.
    auto forEachTrack = [&] (const std::function<void (FileRender&)>& step) {
        // One task per track; the thread count passed is one less than the smaller of --jobs and
        // the track count.
        WorkerPool pool ((int) tracks.size(), std::min (options.jobs, (int) tracks.size()) - 1, [&] (int index) {
            const auto i = (size_t) index;
            if (tracks[i] == nullptr)
                return;
            noteLatestFile (jobs[i].input);
            try
            {
                step (*tracks[i]);
                return;
            }
            catch (const RenderFailure& failure)
            {
                reports[i].error = failure.message;
            }
            catch (const std::bad_alloc&)
            {
                reports[i].error = "out of memory";
            }
            // Reached only after a catch: the failed track becomes null, so every later step, the
            // album loudness and the report filling all skip it.
            tracks[i].reset();
        });
        pool.wait();
    };
    // Combines the integrated loudness of the input or output meters of the tracks still going; a
    // track dropped by a failure no longer counts.
    auto albumLoudness = [&] (bool output) {
        std::vector<const LoudnessMeter*> meters;
        for (const auto& track : tracks)
            if (track != nullptr)
                meters.push_back (output ? &track->outputMeter() : &track->inputMeter());
        return LoudnessMeter::integratedLoudnessOf (meters);
    };

    forEachTrack ([] (FileRender& track) { track.measureInput(); });
    const double albumInput = albumLoudness (false);
    // The peak starts at minus infinity so that the loudest track's sample peak wins; with no
    // tracks left it stays there.
    InputLevels album { -std::numeric_limits<double>::infinity(), {} };
    std::vector<const LoudnessModel*> models;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] != nullptr)
        {
            album.peakDbfs = std::max (album.peakDbfs, reports[i].input.samplePeakDbfs);
            models.push_back (&tracks[i]->loudnessModel());
        }
    // The album forecast combines the loudness model of each surviving track, and
    // findGainForLoudness receives it together with the album peak.
    album.forecastLufs = LoudnessModel::loudnessCurveOf (models);

    // Each trial gain is applied to every track in parallel and judged by the album's output
    // loudness, so a track that fails during one trial is absent from the next.
    const auto choice = findGainForLoudness (*options.targetLufs, album, [&] (float gainDb) {
        forEachTrack ([gainDb] (FileRender& track) { track.trialLoudness (gainDb); });
        return albumLoudness (true);
    });
    // A non-finite loudness means no gain made the album measurable; every remaining track is then
    // failed as silent, which leaves the commit step nothing to run.
    if (! std::isfinite (choice.loudnessLufs))
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i] != nullptr)
            {
                reports[i].error = kSilent;
                tracks[i].reset();
            }
    // Commit writes each track at the chosen gain, and the album output loudness is then read from
    // the output meters after that pass.
    forEachTrack ([&choice] (FileRender& track) { track.commit (choice.gainDb); });
    const double albumOutput = albumLoudness (true);
    if (options.plot)
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i] != nullptr)
                drawPlot (plots[i], jobs[i].output);

    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] != nullptr)
        {
            // Album figures go into each surviving track's report; failed tracks keep only their
            // error.
            reports[i].targetLufs = options.targetLufs;
            reports[i].targetReached = choice.reached;
            reports[i].albumInputLufs = albumInput;
            reports[i].albumOutputLufs = albumOutput;
        }
    return reports;
}

FileReport BatchRenderer::renderDemo()
{
    // The demo has no input file, so planning checks only the output path.
    const auto job = planDemo (options);
    FileReport report;
    report.inputFile = job.input;
    report.error = job.error;
    if (report.error.empty())
    {
        BufferSource demo (makeDemoProgramme(), kDemoSampleRate);
        // Int24 stands as the demo's input depth, so without --bits the output is 24-bit.
        render (demo, BitDepth::Int24, job, report);
    }
    return report;
}

OutputPlan BatchRenderer::outputPlanOf (const RenderJob& job, BitDepth inputDepth) const
{
    // The depth is --bits when given, else the input's own.
    OutputPlan plan { job.output, job.flac ? FileFormat::Flac : FileFormat::Wav, options.bits.value_or (inputDepth),
                      std::nullopt };
    // The Float32 downgrade applies only when the depth came from the input; an explicit --bits is
    // left as given.
    if (job.flac && ! options.bits && plan.depth == BitDepth::Float32)
        plan.depth = BitDepth::Int24; // FLAC holds integers only
    // Without --dither the seed stays empty.
    if (options.dither)
        plan.ditherSeed = ditherSeedFor (job.output);
    return plan;
}

void BatchRenderer::drawPlot (PlotSeries& plot, const std::string& output) const
{
    plot.targetLufs = options.targetLufs;
    // The plot goes beside the output under the same name with a .png extension; planning has
    // already refused an existing one without --force.
    if (const auto error = LoudnessPlot::write (plot, juce::File (output).withFileExtension ("png")); ! error.empty())
        throw RenderFailure { error };
}

void BatchRenderer::noteLatestFile (const std::string& input)
{
    const std::scoped_lock lock (latestLock);
    latestFile = juce::File (input).getFileName().toStdString();
}

void BatchRenderer::render (AudioSource& source, BitDepth inputDepth, const RenderJob& job, FileReport& report)
{
    noteLatestFile (job.input);
    try
    {
        PlotSeries plot;
        // Progress plans kPlannedRenders passes for a loudness search and one for a fixed gain.
        FileRender file (source, outputPlanOf (job, inputDepth),
                         { framesDone, framesPlanned, options.targetLufs ? kPlannedRenders : 1 }, report,
                         options.plot ? &plot : nullptr);
        if (options.targetLufs)
        {
            // The shortest length is compared in frames (seconds times the sample rate) before any
            // pass runs.
            if (source.frames() < kShortestMeasurable * source.sampleRate())
                throw RenderFailure { tooShortForATarget (source) };
            file.measureInput();
            // Every render may be the choice, so each is written.
            const auto choice = findGainForLoudness (
                *options.targetLufs, { report.input.samplePeakDbfs, file.loudnessModel().loudnessCurve() },
                [&] (float gainDb) { return file.writtenLoudness (gainDb, options.targetLufs); });
            if (! std::isfinite (choice.loudnessLufs))
                throw RenderFailure { kSilent };
            file.commit (choice.gainDb);
            report.targetLufs = options.targetLufs;
            report.targetReached = choice.reached;
        }
        else
        {
            // gainDb is expected to hold a value whenever no target is given.
            file.commit (*options.gainDb);
        }
        // The plot is drawn only after the commit, and its failure is caught below like a
        // render's.
        if (options.plot)
            drawPlot (plot, job.output);
    }
    catch (const RenderFailure& failure)
    {
        report.error = failure.message;
    }
    catch (const std::bad_alloc&)
    {
        report.error = "out of memory";
    }
}
