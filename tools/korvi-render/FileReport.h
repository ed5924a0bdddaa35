#pragma once

#include "LoudnessMeasurement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Integrated loudness gates blocks of 400 ms: a shorter file has none, and no loudness.
constexpr double kShortestMeasurable = 0.4; // seconds

// What korvi-render tells about one file: input and output side by side, or why it failed.
struct FileReport
{
    std::string inputFile;
    std::string outputFile;
    std::string error;
    double sampleRate = 0.0;
    int channels = 0;
    double seconds = 0.0;
    float gainDb = 0.0f;
    float deepestLimitingDb = 0.0f;
    int renders = 0; // passes through the chain, the one that wrote the output included
    std::int64_t faultySamples = 0; // of the input: not finite or out of range, so rendered as silence
    std::optional<double> targetLufs;
    bool targetReached = true;
    LoudnessMeasurement input;
    LoudnessMeasurement output;
    std::optional<double> albumInputLufs, albumOutputLufs; // with --album: the whole batch's loudness
};

std::string formatText (const FileReport& report);
std::string formatJson (const std::vector<FileReport>& reports);
