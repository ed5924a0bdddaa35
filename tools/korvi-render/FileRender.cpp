#include "FileRender.h"

#include "ChainRenderer.h"
#include "PlotRecorder.h"

#include <optional>
#include <utility>

FileRender::FileRender (AudioSource& sourceToRender, OutputPlan outputPlan, Progress progressToReport,
                        FileReport& reportToFill, PlotSeries* plotToFill)
    : source (sourceToRender), plan (std::move (outputPlan)), progress (progressToReport), report (reportToFill),
      plot (plotToFill)
{
    report.sampleRate = source.sampleRate();
    report.channels = source.channels();
    report.outputFile = plan.path;
    progress.framesPlanned += source.frames() * (1 + progress.plannedRenders); // the input's measurement, then the renders
}

void FileRender::measureInput()
{
    if (const auto error = source.rewind(); ! error.empty())
        throw RenderFailure { error };
    input = std::make_unique<LoudnessMeter> (source.channels(), source.sampleRate());
    juce::AudioBuffer<float> block (source.channels(), 4096);
    std::optional<PlotRecorder> recorder;
    if (plot != nullptr)
        recorder.emplace (*plot, PlotRecorder::Stream::input, *input, source.frames(), source.sampleRate());
    for (int n; (n = source.read (block)) != 0;)
    {
        if (n < 0)
            throw RenderFailure { "cannot read all of it: " + source.error() };
        if (recorder)
            recorder->add (block, 0, n);
        else
            input->add (block, 0, n);
        progress.framesDone += n;
    }
    report.input = input->measurement();
}

void FileRender::renderAt (float gainDb)
{
    if (auto error = writer.open (plan.path, source.sampleRate(), source.channels(), source.frames(), plan.format,
                                  plan.depth, plan.ditherSeed);
        ! error.empty())
        throw RenderFailure { error };
    if (report.renders >= progress.plannedRenders)
        progress.framesPlanned += source.frames();
    output = std::make_unique<LoudnessMeter> (source.channels(), source.sampleRate());
    std::string writeError;
    std::optional<PlotRecorder> recorder;
    if (plot != nullptr)
        recorder.emplace (*plot, PlotRecorder::Stream::output, *output, source.frames(), source.sampleRate());
    const auto pass = renderThroughChain (
        source, gainDb,
        [&] (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb) {
            if (recorder)
                recorder->add (block, start, n, limitingDb);
            else
                output->add (block, start, n);
            if (writeError.empty())
                writeError = writer.write (block, start, n);
        },
        &progress.framesDone);
    if (! pass.error.empty() || ! writeError.empty())
        throw RenderFailure { pass.error.empty() ? writeError : pass.error };
    ++report.renders;
    report.seconds = (double) pass.frames / source.sampleRate();
    report.gainDb = gainDb;
    report.deepestLimitingDb = pass.deepestLimitingDb;
    report.output = output->measurement();
    if (recorder)
    {
        recorder->finish();
        plot->seconds = report.seconds;
        plot->deepestLimitingDb = pass.deepestLimitingDb;
    }
}

void FileRender::commit()
{
    if (const auto error = writer.commit(); ! error.empty())
        throw RenderFailure { error };
}
