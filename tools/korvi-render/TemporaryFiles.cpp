#include "TemporaryFiles.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace
{
// Fixed slots, filled before a file is created and read by the signal handler, which may only make
// async-signal-safe calls: unlink, signal and raise.
constexpr int kSlots = 256; // korvi-render runs at most 256 jobs
constexpr size_t kLongestPath = 4096;
char paths[kSlots][kLongestPath];
std::atomic<bool> claimed[kSlots];
std::atomic<bool> live[kSlots];

void removeAndExit (int signalNumber)
{
    for (int i = 0; i < kSlots; ++i)
        if (live[i].load())
            unlink (paths[i]);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}
} // namespace

void TemporaryFiles::removeOnInterrupt()
{
    std::signal (SIGINT, removeAndExit);
    std::signal (SIGTERM, removeAndExit);
}

int TemporaryFiles::remember (const std::string& path)
{
    if (path.size() >= kLongestPath)
        return -1;
    for (int i = 0; i < kSlots; ++i)
    {
        bool expected = false;
        if (claimed[i].compare_exchange_strong (expected, true))
        {
            std::memcpy (paths[i], path.c_str(), path.size() + 1);
            live[i] = true;
            return i;
        }
    }
    return -1;
}

void TemporaryFiles::forget (int ticket)
{
    if (ticket < 0)
        return;
    live[ticket] = false;
    claimed[ticket] = false;
}
