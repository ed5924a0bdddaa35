#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KorviAudioProcessor;

// Korvi's chain as a JACK client without a window: ports in_1, out_1 (and in_2, out_2 in stereo), the processor
// run in JACK's process callback on the server's buffers, and its latency added to what the ports report.
class JackChain
{
public:
    struct Options
    {
        std::string clientName = "korvi";
        int channels = 2;
        float gainDb = 0.0f;
        std::vector<std::string> inputs, outputs; // ports to connect to in_1, in_2, … and out_1, out_2, …
    };

    JackChain() = default;
    JackChain (const JackChain&) = delete;
    JackChain& operator= (const JackChain&) = delete;
    ~JackChain();

    // Joins the server named by $JACK_DEFAULT_SERVER (or the default one) and starts processing; an error, or
    // nothing. onShutdown is called, on a thread of JACK's, if the server goes away.
    std::string start (const Options& options, std::function<void()> onShutdown);

    std::string clientName() const;
    int latencySamples() const;
    double sampleRate() const;
    int xruns() const { return xrunCount.load(); } // the server's, while the client ran

private:
    static int process (jack_nframes_t frames, void* self);
    static void reportLatency (jack_latency_callback_mode_t mode, void* self);
    static void serverStopped (void* self);
    static int countXrun (void* self);

    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputs, outputs;
    std::unique_ptr<juce::AudioProcessor> plugin;
    KorviAudioProcessor* processor = nullptr;
    juce::MidiBuffer midi;
    std::function<void()> shutdownHandler;
    std::atomic<int> xrunCount { 0 };
};
