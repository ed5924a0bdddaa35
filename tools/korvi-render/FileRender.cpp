#include "FileRender.h"

#include "ChainRenderer.h"

#include <algorithm>
#include <cmath>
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
    Stretches at;
    if (plot != nullptr)
        plot->inputShortTermLufs.clear();
    for (int n; (n = source.read (block)) != 0;)
    {
        if (n < 0)
            throw RenderFailure { "cannot read all of it: " + source.error() };
        if (plot != nullptr)
            addInStretches (*input, block, 0, n, 0.0f, at, plot->inputShortTermLufs, false);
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
    Stretches at;
    if (plot != nullptr)
        for (auto* series : { &plot->outputShortTermLufs, &plot->limitingDb, &plot->truePeakDbtp })
            series->clear();
    const auto pass = renderThroughChain (
        source, gainDb,
        [&] (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb) {
            if (plot != nullptr)
                addInStretches (*output, block, start, n, limitingDb, at, plot->outputShortTermLufs, true);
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
    if (plot != nullptr)
    {
        if (std::isfinite (at.truePeakDbtp)) // the last second, if it was not a whole one
            plot->truePeakDbtp.push_back (at.truePeakDbtp);
        plot->seconds = report.seconds;
        plot->deepestLimitingDb = pass.deepestLimitingDb;
    }
}

void FileRender::addInStretches (LoudnessMeter& meter, const juce::AudioBuffer<float>& block, int start, int n,
                                 float limitingDb, Stretches& at, std::vector<float>& shortTerm, bool isOutput)
{
    constexpr std::int64_t kPoints = PlotSeries::kPoints;
    const auto frames = std::max<std::int64_t> (1, source.frames());
    const auto second = std::max<std::int64_t> (1, (std::int64_t) source.sampleRate());
    while (n > 0)
    {
        const auto point = std::min (at.position * kPoints / frames, kPoints - 1);
        // The first position of the next stretch: the smallest p with p * kPoints / frames > point.
        const auto pointEnd = point == kPoints - 1 ? std::numeric_limits<std::int64_t>::max()
                                                   : ((point + 1) * frames + kPoints - 1) / kPoints;
        const auto secondEnd = (at.position / second + 1) * second;
        const int piece = (int) std::min<std::int64_t> (
            { (std::int64_t) n, pointEnd - at.position, secondEnd - at.position });
        meter.add (block, start, piece);
        at.limitingDb = std::min (at.limitingDb, limitingDb);
        if (isOutput)
            at.truePeakDbtp = std::max (at.truePeakDbtp, (float) meter.lastTruePeakDbtp());
        at.position += piece;
        start += piece;
        n -= piece;
        if (at.position == pointEnd
            || (point == kPoints - 1 && at.position >= frames && shortTerm.size() < (size_t) kPoints))
        {
            shortTerm.push_back ((float) meter.shortTermLufs());
            if (isOutput)
                plot->limitingDb.push_back (std::exchange (at.limitingDb, 0.0f));
        }
        if (isOutput && at.position == secondEnd)
            plot->truePeakDbtp.push_back (std::exchange (at.truePeakDbtp, -std::numeric_limits<float>::infinity()));
    }
}

void FileRender::commit()
{
    if (const auto error = writer.commit(); ! error.empty())
        throw RenderFailure { error };
}
