#include "BlockStage.h"

#include <system_error>

namespace
{
// Enough for the producer and the stage to even out a block that one of them takes longer over.
constexpr size_t kSlots = 32;
} // namespace

BlockStage::BlockStage (int channels, int largestBlock, BlockSink jobToRun) : job (std::move (jobToRun)), slots (kSlots)
{
    for (auto& slot : slots)
        slot.audio.setSize (channels, largestBlock);
    try
    {
        worker = std::thread ([this] { runJobs(); });
    }
    catch (const std::system_error&) // no memory left for another thread's stack: add() runs the job itself
    {
    }
}

BlockStage::~BlockStage()
{
    dropping = true;
    {
        const std::scoped_lock guard (lock);
        ending = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

void BlockStage::add (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb)
{
    if (! worker.joinable())
    {
        run (block, start, n, limitingDb);
        return;
    }
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return taken < slots.size(); });
    auto& slot = slots[(first + taken) % slots.size()];
    for (int c = 0; c < block.getNumChannels(); ++c)
        slot.audio.copyFrom (c, 0, block, c, start, n);
    slot.n = n;
    slot.limitingDb = limitingDb;
    ++taken;
    guard.unlock();
    changed.notify_all();
}

void BlockStage::finish()
{
    if (worker.joinable())
    {
        {
            const std::scoped_lock guard (lock);
            ending = true;
        }
        changed.notify_all();
        worker.join();
    }
    if (failure)
        std::rethrow_exception (failure);
}

void BlockStage::runJobs()
{
    std::unique_lock guard (lock);
    for (;;)
    {
        changed.wait (guard, [this] { return taken > 0 || ending; });
        if (taken == 0)
            return;
        const auto& slot = slots[first];
        guard.unlock();
        run (slot.audio, 0, slot.n, slot.limitingDb);
        guard.lock();
        first = (first + 1) % slots.size();
        --taken;
        changed.notify_all();
    }
}

// After a failure the blocks are still taken, so that the producer never waits for a stage that has stopped.
void BlockStage::run (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb)
{
    if (failure != nullptr || dropping)
        return;
    try
    {
        job (block, start, n, limitingDb);
    }
    catch (...)
    {
        failure = std::current_exception();
    }
}
