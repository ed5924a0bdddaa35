/*
 * Threads and the caller of wait() draw indices from one atomic counter, so each index runs
 * exactly once.
 */
#include "WorkerPool.h"

#include <system_error>

WorkerPool::WorkerPool (int numIndices, int threads, std::function<void (int index)> jobForIndex)
    : count (numIndices), job (std::move (jobForIndex))
{
    try
    {
        // A system_error stops the starting of threads; those already running carry on.
        for (int t = 0; t < std::min (threads, count); ++t)
            workers.emplace_back ([this] { takeIndices(); });
    }
    catch (const std::system_error&)
    {
    }
}

void WorkerPool::takeIndices()
{
    for (int index = next++; index < count; index = next++)
        job (index);
}

void WorkerPool::wait()
{
    takeIndices();
    // joinable() lets the destructor call wait() again after an explicit wait.
    for (auto& worker : workers)
        if (worker.joinable())
            worker.join();
}
