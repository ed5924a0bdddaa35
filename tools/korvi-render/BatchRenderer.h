#pragma once

#include "FileReport.h"
#include "RenderOptions.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

// Renders the files of one korvi-render call, each on its own: a bad file gets its error in its report and
// does not stop the others.
class BatchRenderer
{
public:
    explicit BatchRenderer (const RenderOptions& options);

    FileReport renderFile (const std::string& inputPath);
    FileReport renderDemo();

    // For the progress bar: frames processed so far and frames the renders begun so far will process.
    std::atomic<std::int64_t> framesDone { 0 };
    std::atomic<std::int64_t> framesPlanned { 0 };

private:
    struct Destination
    {
        std::string path;
        bool flac = false;
    };

    std::string chooseDestination (const std::string& inputPath, bool inputIsFlac, Destination& destination);
    void render (const juce::AudioBuffer<float>& audio, double sampleRate, BitDepth inputDepth, const Destination& destination,
                 FileReport& report);

    const RenderOptions& options;
    std::mutex claimedLock;
    std::set<std::string> claimedOutputs;
};
