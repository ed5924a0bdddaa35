// korvi-render: runs audio files through Korvi's loudness chain, offline, and reports their loudness before
// and after.
#include "BatchRenderer.h"
#include "TemporaryFiles.h"
#include "WorkerPool.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

namespace
{
void drawProgress (const BatchRenderer& batch, int filesDone, int files)
{
    const auto planned = std::max<std::int64_t> (1, batch.framesPlanned.load());
    const double fraction = std::min (1.0, (double) batch.framesDone.load() / (double) planned);
    constexpr int width = 30;
    const int filled = (int) (fraction * width);
    std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ') << "] "
              << filesDone << "/" << files << " files  " << batch.latestFileName().substr (0, 40) << "\033[K"
              << std::flush;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);
    const auto parsed = parseArguments (arguments, (int) std::thread::hardware_concurrency());
    if (parsed.helpWanted)
    {
        std::cout << usageText();
        return 0;
    }
    if (! parsed.error.empty())
    {
        std::cerr << "korvi-render: " << parsed.error << "\n" << usageText();
        return 2;
    }
    const auto& options = parsed.options;

    // The processor's parameter tree expects JUCE's message manager, as in a host.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // This program runs no message loop, but each render's processor has a timer. Told so, JUCE drops what its
    // timer thread posts rather than queueing it unread for the whole run, growing the queue as it goes (and
    // crashing when that growth finds no memory). A timer of our own for the whole run keeps that thread
    // running, where it would otherwise start again for every render; a thread JUCE cannot start (no memory left
    // mid-batch) ends the program instead of failing that file.
    juce::MessageManager::getInstance()->stopDispatchLoop();
    struct TimerThreadKeeper final : juce::Timer
    {
        void timerCallback() override {}
    } timerThreadKeeper;
    timerThreadKeeper.startTimer (std::numeric_limits<int>::max());
    TemporaryFiles::removeOnInterrupt();
    BatchRenderer batch (options);
    if (const auto refusal = batch.plan(); ! refusal.empty())
    {
        std::cerr << "korvi-render: " << refusal << "; nothing was rendered\n";
        return 1;
    }

    const bool demo = ! options.demoOutput.empty();
    const int files = demo ? 1 : (int) options.inputs.size();
    std::vector<FileReport> reports ((size_t) files);
    std::atomic<int> filesDone { 0 };
    // Wakes the progress loop when the last file is done, rather than at its next tick.
    std::mutex doneLock;
    std::condition_variable fileDone;
    auto noteFileDone = [&] (int count) {
        {
            const std::scoped_lock guard (doneLock);
            filesDone += count;
        }
        fileDone.notify_all();
    };
    auto reportError = [&] (const FileReport& report) {
        if (! report.error.empty())
            std::cerr << (isatty (STDERR_FILENO) && ! options.quiet ? "\r" : "") << "korvi-render: " << report.inputFile
                      << ": " << report.error << "\n";
    };
    auto renderOne = [&] (int index) {
        auto& report = reports[(size_t) index];
        try
        {
            report = demo ? batch.renderDemo() : batch.renderFile ((size_t) index);
        }
        catch (const std::bad_alloc&) // renders catch their own; this is for what comes before
        {
            report.inputFile = demo ? options.demoOutput : options.inputs[(size_t) index];
            report.error = "out of memory";
        }
        reportError (report);
        noteFileDone (1);
    };
    // An album's files share every render, so its batch runs as one job that spreads each render over the workers.
    auto renderAlbum = [&] (int) {
        reports = batch.renderAlbum();
        for (const auto& report : reports)
            reportError (report);
        noteFileDone (files);
    };

    // The files render on worker threads while this one shows the progress; where no worker could start, this
    // thread renders them first.
    WorkerPool pool (options.album ? 1 : files, options.album ? 1 : std::min (options.jobs, files),
                     options.album ? std::function<void (int)> (renderAlbum) : std::function<void (int)> (renderOne));
    if (pool.threadsStarted() == 0)
        pool.wait();

    const bool showProgress = ! options.quiet && isatty (STDERR_FILENO);
    for (std::unique_lock guard (doneLock); filesDone < files;)
    {
        if (showProgress)
            drawProgress (batch, filesDone, files);
        fileDone.wait_for (guard, std::chrono::milliseconds (100));
    }
    pool.wait();
    if (showProgress)
    {
        drawProgress (batch, files, files);
        std::cerr << "\n";
    }

    bool anyFailed = false;
    for (const auto& report : reports)
    {
        anyFailed = anyFailed || ! report.error.empty();
        if (! options.json && ! options.quiet && report.error.empty())
            std::cout << formatText (report);
    }
    if (options.json)
        std::cout << formatJson (reports);
    return anyFailed ? 1 : 0;
}
