// korvi-jack: Korvi's chain as a JACK client with no window, for servers and headless boxes.
#include "JackChain.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>

namespace
{
// Printed to standard output for --help, and to standard error after any parse error.
const char* const kUsage =
    "usage: korvi-jack [--name NAME] [--mono] [--gain DB] [--input PORT]... [--output PORT]...\n"
    "\n"
    "Runs Korvi's chain as a JACK client, without a window, until SIGINT or SIGTERM or until the server stops.\n"
    "\n"
    "  --name NAME     the client's name (default korvi); its ports are NAME:in_1, NAME:in_2, NAME:out_1, ...\n"
    "  --mono          one input and one output instead of two of each\n"
    "  --gain DB       gain before the chain, 0 to 24 dB in 0.1 dB steps (default 0)\n"
    "  --input PORT    connect PORT to the next input (in_1, then in_2)\n"
    "  --output PORT   connect the next output (out_1, then out_2) to PORT\n"
    "\n"
    "The server is the one JACK_DEFAULT_SERVER names, or the default one; korvi-jack never starts one.\n";

struct Parsed
{
    JackChain::Options options;
    std::string error;
    bool help = false;
};

// Reads the arguments left to right and stops at the first error. A later --name replaces an
// earlier one, and --mono counts wherever it appears.
Parsed parse (int argc, char** argv)
{
    Parsed parsed;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
        {
            parsed.help = true;
            continue;
        }
        if (argument == "--mono")
        {
            parsed.options.channels = 1;
            continue;
        }
        // Anything else, a positional argument included, is an error.
        if (argument != "--name" && argument != "--gain" && argument != "--input" && argument != "--output")
        {
            parsed.error = "unknown option '" + argument + "'";
            return parsed;
        }
        // An option that takes a value cannot be the last argument.
        if (i + 1 == argc)
        {
            parsed.error = argument + " needs a value";
            return parsed;
        }
        const std::string value = argv[++i];
        if (argument == "--name")
            parsed.options.clientName = value;
        else if (argument == "--input")
            parsed.options.inputs.push_back (value);
        else if (argument == "--output")
            parsed.options.outputs.push_back (value);
        else
        {
            char* end = nullptr;
            const double gain = std::strtod (value.c_str(), &end);
            // strtod must consume the whole string, so "3dB" is refused. The negated range test
            // also refuses NaN.
            if (value.empty() || end != value.c_str() + value.size() || ! (gain >= 0.0 && gain <= 24.0))
            {
                parsed.error = "--gain takes a number of dB from 0 to 24, not '" + value + "'";
                return parsed;
            }
            // Rounded to 0.1 dB steps: 6.25 becomes 62.5, std::round gives 63, and the gain is
            // 6.3.
            parsed.options.gainDb = (float) (std::round (gain * 10.0) / 10.0);
        }
    }
    // Checked after the loop, since --mono may come after the ports; "--input a --input b --mono"
    // fails here.
    const auto ports = (size_t) parsed.options.channels;
    if (parsed.options.inputs.size() > ports || parsed.options.outputs.size() > ports)
        parsed.error = "more --input or --output ports than the client has (" + std::to_string (ports) + ")";
    return parsed;
}
} // namespace

int main (int argc, char** argv)
{
    const auto parsed = parse (argc, argv);
    // Help is checked before the error, so a --help given before a bad argument still prints usage
    // and exits 0.
    if (parsed.help)
    {
        std::cout << kUsage;
        return 0;
    }
    if (! parsed.error.empty())
    {
        std::cerr << "korvi-jack: " << parsed.error << "\n" << kUsage;
        // Exit codes: 2 for a usage error, 1 for a failure to start or a stopped server, 0 for a
        // stop by signal.
        return 2;
    }

    // SIGINT and SIGTERM are taken by a thread of their own with sigwait, so every other thread (JUCE's, JACK's)
    // must block them: set before any is started.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    // The processor's parameter tree expects JUCE's message loop, as in a host; it runs on this thread.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Atomic, because the shutdown handler sets it on JACK's thread and main reads it after the
    // loop.
    std::atomic<bool> serverStopped { false };
    JackChain chain;
    // Runs on JACK's thread; stopping the dispatch loop lets main go on to report and exit.
    const auto error = chain.start (parsed.options, [&serverStopped] {
        serverStopped = true;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    if (! error.empty())
    {
        std::cerr << "korvi-jack: " << error << "\n";
        return 1;
    }
    std::cerr << "korvi-jack: running as " << chain.clientName() << " at " << chain.sampleRate() << " Hz, latency "
              << chain.latencySamples() << " samples\n";

    // The thread takes a copy of the signal set and is detached, since main returns without
    // joining it; sigwait returns once either signal arrives.
    std::thread ([stopSignals] {
        int signal = 0;
        sigwait (&stopSignals, &signal);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }).detach();
    // Blocks until a signal or the server's shutdown stops the loop.
    juce::MessageManager::getInstance()->runDispatchLoop();

    std::cerr << "korvi-jack: " << chain.xruns() << " xruns while it ran\n";
    // A stopped server makes the exit status 1, even if a signal also arrived.
    if (serverStopped)
    {
        std::cerr << "korvi-jack: the JACK server stopped\n";
        return 1;
    }
    return 0;
}
