/*
 * Renders one file through the chain as often as the search asks, and keeps the shared progress
 * counters and the report up to date. Every render goes through pass(). It feeds each output block
 * to an output meter and, on the file's first render, each input block to an input meter. Written
 * renders keep their open writer in a Written entry until commit() picks one, measures its true
 * peak by reading it back if that was skipped, moves it into place and copies its figures and plot
 * into the report. commit() always finds an input meter, because pass() makes one when
 * measureInput() did not run.
 */
#include "FileRender.h"

#include "ChainRenderer.h"
#include "SoundFileReader.h"

#include <algorithm>
#include <utility>

FileRender::FileRender (AudioSource& sourceToRender, OutputPlan outputPlan, Progress progressToReport,
                        FileReport& reportToFill, PlotSeries* plotToFill)
    : source (sourceToRender), plan (std::move (outputPlan)), progress (progressToReport), report (reportToFill),
      plot (plotToFill)
{
    report.sampleRate = source.sampleRate();
    report.channels = source.channels();
    report.outputFile = plan.path;
    // The plan counts every planned render's frames up front; the input pass, renders beyond
    // plannedRenders and true-peak read-backs add theirs when they start.
    progress.framesPlanned += source.frames() * progress.plannedRenders;
}

std::unique_ptr<StreamMeter> FileRender::newMeter (LoudnessMeter::Figures figures, PlotSeries* picture,
                                                   PlotRecorder::Stream stream) const
{
    std::optional<StreamMeter::Picture> series;
    // A meter records a picture over time only when a plot series is given, sized by the source's
    // frame count.
    if (picture != nullptr)
        series.emplace (StreamMeter::Picture { *picture, stream, source.frames() });
    return std::make_unique<StreamMeter> (source.channels(), source.sampleRate(), kBlockSize, figures, series);
}

void FileRender::measureInput()
{
    // The input pass is not one of the planned renders, so its frames join the plan here.
    progress.framesPlanned += source.frames();
    // Loudness figures only: the costly true peak is left to the first render, where inputTruePeak
    // measures it beside the chain.
    input = newMeter (LoudnessMeter::loudness, plot, PlotRecorder::Stream::input);
    model = std::make_unique<LoudnessModel> (source.channels(), source.sampleRate());
    if (const auto error = source.rewind(); ! error.empty())
        throw RenderFailure { error };
    juce::AudioBuffer<float> block (source.channels(), kBlockSize);
    // read() returns the frames it read, 0 at the end and a negative count on failure.
    for (int n; (n = source.read (block)) != 0;)
    {
        if (n < 0)
            throw RenderFailure { "cannot read all of it: " + source.error() };
        input->add (block, 0, n);
        model->add (block, 0, n); // while the meter's thread measures
        progress.framesDone += n;
    }
    // Only loudness and sample peak here; the true peak reaches the report in commit().
    report.input = input->finish();
    report.faultySamples = source.faultySamples();
}

RenderPass FileRender::pass (float gainDb, StreamMeter& outputMeter, const BlockSink& alsoOutput)
{
    // The first render measures the input too: all of it, or what measureInput() left out, its true peak.
    StreamMeter* inputMeter = nullptr;
    // Three cases: no input pass yet gives a full input meter with the picture; an input pass and
    // no render yet gives a true-peak-only meter; any later render measures no input at all.
    if (input == nullptr)
        inputMeter = (input = newMeter (LoudnessMeter::everything, plot, PlotRecorder::Stream::input)).get();
    else if (report.renders == 0)
        inputMeter = (inputTruePeak = newMeter (LoudnessMeter::truePeak, nullptr, PlotRecorder::Stream::input)).get();
    // With plannedRenders 3, the fourth render finds renders == 3 and adds its own frames to the
    // plan.
    if (report.renders >= progress.plannedRenders)
        progress.framesPlanned += source.frames();
    const auto done = renderThroughChain (
        source, gainDb,
        [&] (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb) {
            outputMeter.add (block, start, n, limitingDb);
            if (alsoOutput)
                alsoOutput (block, start, n, limitingDb);
        },
        &progress.framesDone, kBlockSize,
        inputMeter == nullptr ? BlockSink()
                              : [inputMeter] (const juce::AudioBuffer<float>& block, int start, int n,
                                              float) { inputMeter->add (block, start, n); });
    if (! done.error.empty())
        throw RenderFailure { done.error };
    // Counted only once a render succeeds; a failed one has already thrown.
    ++report.renders;
    report.faultySamples = source.faultySamples();
    return done;
}

double FileRender::trialLoudness (float gainDb)
{
    // Replaced on each trial, so outputMeter() reads the latest render.
    output = newMeter (LoudnessMeter::integratedLoudness, nullptr, PlotRecorder::Stream::output);
    pass (gainDb, *output, {});
    return output->finish().integratedLufs;
}

double FileRender::writtenLoudness (float gainDb, std::optional<double> targetLufs)
{
    auto render = std::make_unique<Written>();
    render->gainDb = gainDb;
    // The writer opens before rendering, so a bad path or format fails before any frame is
    // rendered.
    if (auto error = render->writer.open (plan.path, source.sampleRate(), source.channels(), source.frames(),
                                          plan.format, plan.depth, plan.ditherSeed);
        ! error.empty())
        throw RenderFailure { error };
    // Without a target there is a single render that commit() will keep, so its true peak is
    // measured now; with a target it waits for the read-back of the one committed, unless the plot
    // needs it over time.
    render->truePeakMeasured = ! targetLufs || plot != nullptr;
    output = newMeter (render->truePeakMeasured ? LoudnessMeter::everything : LoudnessMeter::loudness,
                       plot != nullptr ? &render->plot : nullptr, PlotRecorder::Stream::output);
    // Holds only the first write error; later blocks are skipped once it is set.
    std::string writeError;
    RenderPass done;
    try
    {
        // Dithering and writing run on a thread of their own too, beside the chain and the meters.
        BlockStage writing (source.channels(), kBlockSize,
                            [&] (const juce::AudioBuffer<float>& block, int start, int n, float) {
                                if (writeError.empty())
                                    writeError = render->writer.write (block, start, n);
                            });
        done = pass (gainDb, *output, [&] (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb) {
            writing.add (block, start, n, limitingDb);
        });
        // The stage is finished before writeError is read, so an error from its last blocks is not
        // missed.
        writing.finish();
        if (! writeError.empty())
            throw RenderFailure { writeError };
    }
    catch (...)
    {
        output.reset(); // its thread may still be filling in this render's picture, which goes now
        throw;
    }
    render->seconds = (double) done.frames / source.sampleRate();
    render->deepestLimitingDb = done.deepestLimitingDb;
    render->output = output->finish();
    const double loudness = render->output.integratedLufs;
    written.push_back (std::move (render));
    // Without a target, every written render stays.
    if (targetLufs)
        keepBracketEnds (*targetLufs);
    return loudness;
}

double FileRender::truePeakOfWritten (SoundFileWriter& writer)
{
    // The writer is finished before its temporary file is opened for reading.
    if (const auto error = writer.finish(); ! error.empty())
        throw RenderFailure { error };
    SoundFileReader readBack;
    if (const auto error = readBack.open (writer.temporaryPath()); ! error.empty())
        throw RenderFailure { "cannot read back the render to measure its true peak: " + error };
    progress.framesPlanned += readBack.frames();
    // True peak only: the loudness figures of this render were measured while it was written.
    const auto meter = newMeter (LoudnessMeter::truePeak, nullptr, PlotRecorder::Stream::output);
    juce::AudioBuffer<float> block (readBack.channels(), kBlockSize);
    for (int n; (n = readBack.read (block)) != 0;)
    {
        if (n < 0)
            throw RenderFailure { "cannot read back the render to measure its true peak: " + readBack.error() };
        meter->add (block, 0, n);
        progress.framesDone += n;
    }
    return meter->finish().truePeakDbtp;
}

// The search's bracket only narrows: a render outside it can no longer be chosen.
void FileRender::keepBracketEnds (double targetLufs)
{
    // below becomes the highest gain measured under the target, and above the lowest gain at or
    // over it. A render exactly at the target counts as above. Example, target -14: renders at 3.0
    // dB (-16.2), 4.0 dB (-14.8) and 5.0 dB (-13.9) keep 4.0 and 5.0 and drop 3.0.
    const Written* below = nullptr;
    const Written* above = nullptr;
    for (const auto& render : written)
    {
        if (render->output.integratedLufs < targetLufs)
        {
            if (below == nullptr || render->gainDb > below->gainDb)
                below = render.get();
        }
        else if (above == nullptr || render->gainDb < above->gainDb)
        {
            above = render.get();
        }
    }
    written.erase (std::remove_if (written.begin(), written.end(),
                                   [&] (const auto& render) { return render.get() != below && render.get() != above; }),
                   written.end());
}

void FileRender::commit (float gainDb)
{
    // The match uses exact float equality, so gainDb must be the very value passed to
    // writtenLoudness().
    auto chosen = std::find_if (written.begin(), written.end(),
                                [gainDb] (const auto& render) { return render->gainDb == gainDb; });
    if (chosen == written.end())
    {
        writtenLoudness (gainDb);
        // writtenLoudness() without a target appends the render and trims nothing, so it is the
        // last entry.
        chosen = written.end() - 1;
    }
    auto& render = **chosen;
    if (! render.truePeakMeasured)
        render.output.truePeakDbtp = truePeakOfWritten (render.writer);
    if (const auto error = render.writer.commit(); ! error.empty())
        throw RenderFailure { error };
    report.gainDb = gainDb;
    report.seconds = render.seconds;
    report.deepestLimitingDb = render.deepestLimitingDb;
    report.output = render.output;
    report.input = input->finish();
    // Set only when measureInput() ran, and then it holds the input's true peak.
    if (inputTruePeak != nullptr)
        report.input.truePeakDbtp = inputTruePeak->finish().truePeakDbtp;
    if (plot != nullptr)
    {
        plot->outputShortTermLufs = std::move (render.plot.outputShortTermLufs);
        plot->limitingDb = std::move (render.plot.limitingDb);
        plot->truePeakDbtp = std::move (render.plot.truePeakDbtp);
        plot->seconds = render.seconds;
        plot->deepestLimitingDb = render.deepestLimitingDb;
    }
    // Drops every render not committed.
    written.clear();
}
