/*
 * Samples one stream's readings into its series. add cuts each block into pieces that stop at the
 * nearest of the segment end, the second end and the block end. Each piece is fed to the meter
 * while the deepest limiting reading and the highest true peak are kept, and the readings are
 * pushed whenever a boundary is reached. finish must follow the last add to keep an unfinished
 * last second.
 */
#include "PlotRecorder.h"

#include <algorithm>
#include <cmath>
#include <utility>

PlotRecorder::PlotRecorder (PlotSeries& plotToFill, Stream streamToRecord, LoudnessMeter& streamMeter,
                            std::int64_t streamFrames, double sampleRate)
    : plot (plotToFill), stream (streamToRecord), meter (streamMeter),
      frames (std::max<std::int64_t> (1, streamFrames)), second (std::max<std::int64_t> (1, (std::int64_t) sampleRate))
{
    // Only the recorded stream's series are cleared, so an input and an output recorder can share
    // one PlotSeries.
    if (stream == Stream::input)
        plot.inputShortTermLufs.clear();
    else
        for (auto* series : { &plot.outputShortTermLufs, &plot.limitingDb, &plot.truePeakDbtp })
            series->clear();
}

void PlotRecorder::add (const juce::AudioBuffer<float>& block, int start, int n, float blockLimitingDb)
{
    constexpr std::int64_t kPoints = PlotSeries::kPoints;
    const bool isOutput = stream == Stream::output;
    auto& shortTerm = isOutput ? plot.outputShortTermLufs : plot.inputShortTermLufs;
    while (n > 0)
    {
        // The segment of the current position. For example, with 10,000 frames and 1000 points,
        // frames 0 to 9 are segment 0 and frames 10 to 19 are segment 1.
        const auto point = std::min (position * kPoints / frames, kPoints - 1);
        // The first position of the next segment: the smallest p with p * kPoints / frames > point.
        const auto pointEnd = point == kPoints - 1 ? std::numeric_limits<std::int64_t>::max()
                                                   : ((point + 1) * frames + kPoints - 1) / kPoints;
        const auto secondEnd = (position / second + 1) * second;
        // The piece ends at the first boundary, so the meter is read exactly there.
        const int piece = (int) std::min<std::int64_t> ({ (std::int64_t) n, pointEnd - position, secondEnd - position });
        meter.add (block, start, piece);
        limitingDb = std::min (limitingDb, blockLimitingDb);
        if (isOutput)
            truePeakDbtp = std::max (truePeakDbtp, (float) meter.lastTruePeakDbtp());
        position += piece;
        start += piece;
        n -= piece;
        // The last segment has no end position, so its point is pushed once the stream's length is
        // reached. The size check stops it from being pushed again if more frames arrive.
        if (position == pointEnd || (point == kPoints - 1 && position >= frames && shortTerm.size() < (size_t) kPoints))
        {
            shortTerm.push_back ((float) meter.shortTermLufs());
            if (isOutput)
                plot.limitingDb.push_back (std::exchange (limitingDb, 0.0f));
        }
        if (isOutput && position == secondEnd)
            plot.truePeakDbtp.push_back (std::exchange (truePeakDbtp, -std::numeric_limits<float>::infinity()));
    }
}

void PlotRecorder::finish()
{
    if (stream == Stream::output && std::isfinite (truePeakDbtp))
        plot.truePeakDbtp.push_back (truePeakDbtp);
}
