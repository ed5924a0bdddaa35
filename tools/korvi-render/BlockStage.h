#pragma once

#include "ChainRenderer.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs a job on each block of a stream, in order, on a thread of its own, so that whoever produces the blocks
// goes on meanwhile: libebur128 measuring a render's input and output on the second core while the chain runs on
// the first. It holds copies of a few blocks and makes the producer wait when they are all taken. Where no thread
// can be started, the job runs on the producer's thread instead.
class BlockStage
{
public:
    BlockStage (int channels, int largestBlock, BlockSink job);
    ~BlockStage(); // drops the blocks not yet done
    BlockStage (const BlockStage&) = delete;
    BlockStage& operator= (const BlockStage&) = delete;

    // A copy of n frames of block from sample start on; n is at most largestBlock.
    void add (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb);
    // Waits until every block added is done; throws what the job threw. The stage takes no blocks afterwards.
    void finish();

private:
    struct Slot
    {
        juce::AudioBuffer<float> audio;
        int n = 0;
        float limitingDb = 0.0f;
    };

    void runJobs();
    void run (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb);

    BlockSink job;
    std::vector<Slot> slots;
    std::mutex lock;
    std::condition_variable changed;
    size_t first = 0, taken = 0; // the oldest slot not yet done, and how many slots hold blocks
    bool ending = false;
    std::atomic<bool> dropping { false };
    std::exception_ptr failure; // set only where the job runs
    std::thread worker;
};
