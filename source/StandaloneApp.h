#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What the standalone application's command line asks for: the JACK device, connected to the ports of given
// clients, and the gain. Anything not given keeps what the application's settings remember.
struct StandaloneOptions
{
    bool jack = false;
    juce::String jackInput = "system", jackOutput = "system"; // JACK clients whose ports are connected in order
    std::optional<float> gainDb;
    bool help = false;
    juce::String error; // a bad command line, said plainly; the application then does not start

    static StandaloneOptions parse (const juce::StringArray& arguments);
    static const char* usage();
};
