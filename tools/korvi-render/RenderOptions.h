#pragma once

#include <optional>
#include <string>
#include <vector>

enum class BitDepth
{
    Int16,
    Int24,
    Float32,
};

struct RenderOptions
{
    std::vector<std::string> inputs;
    std::string output; // a file for one input, a folder for several; empty: next to each input
    std::optional<float> gainDb; // exactly one of gain and target loudness
    std::optional<double> targetLufs;
    std::optional<BitDepth> bits; // empty: the input's own depth
    std::string demoOutput; // renders the built-in programme instead of files
    bool json = false;
    bool quiet = false;
    bool force = false;
    bool dither = true; // TPDF dither on integer output
    bool album = false;
    bool plot = false; // a picture of each render next to its output              // one gain for all files, to bring the whole batch to the target
    int jobs = 1;
};

struct ParsedArguments
{
    RenderOptions options;
    std::string error; // empty when the arguments are usable
    bool helpWanted = false;
};

ParsedArguments parseArguments (const std::vector<std::string>& arguments, int defaultJobs);
const char* usageText();
