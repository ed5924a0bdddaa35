#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// Runs a job for every index from 0 to count - 1 on a few threads, each index taken by the first thread free.
// A thread that cannot be started (no memory left for its stack) leaves its share to the others, and to the caller
// of wait().
class WorkerPool
{
public:
    // Starts up to `threads` threads for the job.
    WorkerPool (int count, int threads, std::function<void (int index)> job);
    ~WorkerPool() { wait(); }

    // How many threads could be started: with none, the work is done in wait().
    int threadsStarted() const { return (int) workers.size(); }
    // Takes indices on this thread too until none are left, then waits for the threads to finish theirs.
    void wait();

private:
    void takeIndices();

    const int count;
    const std::function<void (int)> job;
    std::atomic<int> next { 0 };
    std::vector<std::thread> workers;
};
