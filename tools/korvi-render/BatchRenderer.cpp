#include "BatchRenderer.h"

#include "BufferSource.h"
#include "ChainRenderer.h"
#include "DemoProgramme.h"
#include "FileRender.h"
#include "GainSearch.h"
#include "LoudnessPlot.h"
#include "SoundFileReader.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <system_error>
#include <thread>

namespace
{
juce::File absolute (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

// The path a file would have once symbolic links are followed, so that two spellings of one destination give the
// same text; the part that does not exist yet is taken as written.
std::string resolvedPath (const std::string& path)
{
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical (std::filesystem::path (path), error);
    return error ? path : resolved.string();
}

// The same seed for the same output name on every run, a different one for each file of a batch.
std::uint32_t ditherSeedFor (const std::string& outputPath)
{
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : juce::File (outputPath).getFileName().toStdString())
        hash = (hash ^ (std::uint8_t) c) * 16777619u;
    return hash;
}

} // namespace

BatchRenderer::BatchRenderer (const RenderOptions& renderOptions) : options (renderOptions) {}

std::string BatchRenderer::latestFileName() const
{
    const std::scoped_lock lock (latestLock);
    return latestFile;
}

// Where the output goes: the named file, a file of the same name in the named folder, or NAME-korvi beside
// the input. WAV or FLAC: by the extension the user gave, else the input's own when it is one of the two.
void BatchRenderer::chooseOutput (Job& job) const
{
    const juce::File input = absolute (job.input);
    const juce::String derivedExtension = job.flac ? ".flac" : ".wav";
    juce::File output;
    if (options.output.empty())
        output = input.getSiblingFile (input.getFileNameWithoutExtension() + "-korvi" + derivedExtension);
    else
    {
        const auto named = absolute (options.output);
        job.inFolder = options.inputs.size() > 1 || named.isDirectory();
        output = job.inFolder ? named.getChildFile (input.getFileNameWithoutExtension() + derivedExtension) : named;
    }
    job.output = output.getFullPathName().toStdString();

    const auto extension = output.getFileExtension().toLowerCase();
    job.flac = extension == ".flac";
    if (extension != ".wav" && extension != ".flac")
        job.error = "can write .wav or .flac files, not " + output.getFileName().toStdString();
    else if (output.exists() && ! options.force)
        job.error = job.output + " exists; use --force to overwrite it";
    else if (options.plot && output.withFileExtension ("png").exists() && ! options.force)
        job.error = output.withFileExtension ("png").getFullPathName().toStdString() + " exists; use --force to overwrite it";
}

std::string BatchRenderer::plan()
{
    jobs.clear();
    std::map<std::pair<dev_t, ino_t>, std::string> inputs;
    for (const auto& input : options.inputs)
    {
        Job job;
        job.input = input;
        SoundFileReader reader;
        job.error = reader.open (input);
        job.flac = reader.isFlac();
        struct stat identity {};
        if (stat (input.c_str(), &identity) == 0)
            inputs.emplace (std::pair { identity.st_dev, identity.st_ino }, input);
        if (job.error.empty())
            chooseOutput (job);
        jobs.push_back (job);
    }

    std::map<std::string, std::string> outputs; // resolved output path: the input that writes it
    for (const auto& job : jobs)
    {
        if (job.output.empty())
            continue;
        struct stat identity {};
        if (stat (job.output.c_str(), &identity) == 0)
            if (const auto found = inputs.find ({ identity.st_dev, identity.st_ino }); found != inputs.end())
                return job.output + " is the input " + found->second + "; the output would overwrite the input";
        const auto [earlier, isNew] = outputs.emplace (resolvedPath (job.output), job.input);
        if (! isNew)
            return job.input + " and " + earlier->second + " would both be written to " + job.output;
    }
    return {};
}

// The job's input, open and of a rate the chain works at, with its output folder made; or null, with the report
// saying why.
std::unique_ptr<SoundFileReader> BatchRenderer::openInput (const Job& job, FileReport& report) const
{
    report.inputFile = job.input;
    report.error = job.error;
    if (! report.error.empty())
        return nullptr;
    auto reader = std::make_unique<SoundFileReader>();
    report.error = reader->open (job.input);
    if (! report.error.empty())
        return nullptr;
    if (reader->sampleRate() < kLowestSampleRate || reader->sampleRate() > kHighestSampleRate)
    {
        report.error = "sample rate " + juce::String (reader->sampleRate()).toStdString() + " Hz is outside the 8000 to 384000 Hz Korvi works at";
        return nullptr;
    }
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
    if (auto reader = openInput (jobs[index], report))
        render (*reader, reader->depth(), jobs[index], report);
    return report;
}

std::vector<FileReport> BatchRenderer::renderAlbum()
{
    std::vector<FileReport> reports (jobs.size());
    std::vector<std::unique_ptr<SoundFileReader>> readers (jobs.size());
    std::vector<std::unique_ptr<FileRender>> tracks (jobs.size());
    std::vector<PlotSeries> plots (jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i)
        if ((readers[i] = openInput (jobs[i], reports[i])))
            tracks[i] = std::make_unique<FileRender> (*readers[i], outputPlanOf (jobs[i], readers[i]->depth()),
                                                      FileRender::Progress { framesDone, framesPlanned, kPlannedRenders }, reports[i],
                                                      options.plot ? &plots[i] : nullptr);

    // Runs a step on every track still going, a few at once; a track that fails drops out with its error.
    auto forEachTrack = [&] (const std::function<void (FileRender&)>& step) {
        std::atomic<size_t> next { 0 };
        auto work = [&] {
            for (size_t i = next++; i < tracks.size(); i = next++)
            {
                if (tracks[i] == nullptr)
                    continue;
                noteLatestFile (jobs[i].input);
                try
                {
                    step (*tracks[i]);
                    continue;
                }
                catch (const RenderFailure& failure)
                {
                    reports[i].error = failure.message;
                }
                catch (const std::bad_alloc&)
                {
                    reports[i].error = "out of memory";
                }
                tracks[i].reset();
            }
        };
        std::vector<std::thread> workers;
        try
        {
            for (int w = 1; w < std::min (options.jobs, (int) tracks.size()); ++w)
                workers.emplace_back (work);
        }
        catch (const std::system_error&) // no memory for another thread: fewer do the work
        {
        }
        work();
        for (auto& worker : workers)
            worker.join();
    };
    auto albumLoudness = [&] (bool output) {
        std::vector<const LoudnessMeter*> meters;
        for (const auto& track : tracks)
            if (track != nullptr)
                meters.push_back (output ? &track->outputMeter() : &track->inputMeter());
        return LoudnessMeter::integratedLoudnessOf (meters);
    };

    forEachTrack ([] (FileRender& track) { track.measureInput(); });
    InputLevels album { albumLoudness (false), -std::numeric_limits<double>::infinity() };
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] != nullptr)
            album.truePeakDbtp = std::max (album.truePeakDbtp, reports[i].input.truePeakDbtp);

    const auto choice = findGainForLoudness (*options.targetLufs, album, [&] (float gainDb) {
        forEachTrack ([gainDb] (FileRender& track) { track.renderAt (gainDb); });
        return albumLoudness (true);
    });
    if (choice.lastMeasuredDb != choice.gainDb)
        forEachTrack ([&choice] (FileRender& track) { track.renderAt (choice.gainDb); });
    const double albumOutput = albumLoudness (true);
    forEachTrack ([] (FileRender& track) { track.commit(); });
    if (options.plot)
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i] != nullptr)
                drawPlot (plots[i], jobs[i].output);

    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] != nullptr)
        {
            reports[i].targetLufs = options.targetLufs;
            reports[i].targetReached = choice.reached;
            reports[i].albumInputLufs = album.loudnessLufs;
            reports[i].albumOutputLufs = albumOutput;
        }
    return reports;
}

FileReport BatchRenderer::renderDemo()
{
    FileReport report;
    report.inputFile = "(built-in demo programme)";
    Job job;
    job.input = report.inputFile;
    job.output = absolute (options.demoOutput).getFullPathName().toStdString();
    const auto extension = juce::File (job.output).getFileExtension().toLowerCase();
    job.flac = extension == ".flac";
    if (extension != ".wav" && extension != ".flac")
        report.error = "can write .wav or .flac files, not " + juce::File (job.output).getFileName().toStdString();
    else if (juce::File (job.output).exists() && ! options.force)
        report.error = job.output + " exists; use --force to overwrite it";
    else
    {
        BufferSource demo (makeDemoProgramme(), kDemoSampleRate);
        render (demo, BitDepth::Int24, job, report);
    }
    return report;
}

OutputPlan BatchRenderer::outputPlanOf (const Job& job, BitDepth inputDepth) const
{
    OutputPlan plan { job.output, job.flac ? FileFormat::Flac : FileFormat::Wav, options.bits.value_or (inputDepth), std::nullopt };
    if (job.flac && ! options.bits && plan.depth == BitDepth::Float32)
        plan.depth = BitDepth::Int24; // FLAC holds integers only
    if (options.dither)
        plan.ditherSeed = ditherSeedFor (job.output);
    return plan;
}

void BatchRenderer::drawPlot (PlotSeries& plot, const std::string& output) const
{
    plot.targetLufs = options.targetLufs;
    if (const auto error = LoudnessPlot::write (plot, juce::File (output).withFileExtension ("png")); ! error.empty())
        throw RenderFailure { error };
}

void BatchRenderer::noteLatestFile (const std::string& input)
{
    const std::scoped_lock lock (latestLock);
    latestFile = juce::File (input).getFileName().toStdString();
}

void BatchRenderer::render (AudioSource& source, BitDepth inputDepth, const Job& job, FileReport& report)
{
    noteLatestFile (job.input);
    try
    {
        PlotSeries plot;
        FileRender file (source, outputPlanOf (job, inputDepth), { framesDone, framesPlanned, options.targetLufs ? kPlannedRenders : 1 }, report,
                         options.plot ? &plot : nullptr);
        file.measureInput();
        if (options.targetLufs)
        {
            const auto choice = findGainForLoudness (*options.targetLufs, { report.input.integratedLufs, report.input.truePeakDbtp },
                                                     [&] (float gainDb) {
                                                         file.renderAt (gainDb);
                                                         return report.output.integratedLufs;
                                                     });
            if (choice.lastMeasuredDb != choice.gainDb) // the search's last render was not the chosen one
                file.renderAt (choice.gainDb);
            report.targetLufs = options.targetLufs;
            report.targetReached = choice.reached;
        }
        else
        {
            file.renderAt (*options.gainDb);
        }
        file.commit();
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
