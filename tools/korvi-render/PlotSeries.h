#pragma once

#include <optional>
#include <vector>

// What the picture of a render shows, gathered while the file streams: a fixed number of points over its length
// however long it is, and one true peak per second.
struct PlotSeries
{
    static constexpr int kPoints = 1000;

    double seconds = 0.0;
    std::vector<float> inputShortTermLufs; // the 3 s loudness at the end of each point's segment of time
    std::vector<float> outputShortTermLufs;
    std::vector<float> limitingDb; // the deepest reading of the limiting meter in each segment
    std::vector<float> truePeakDbtp; // the output's highest true peak in each second
    std::optional<double> targetLufs;
    float deepestLimitingDb = 0.0f;
};
