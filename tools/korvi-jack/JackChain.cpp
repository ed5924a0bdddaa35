/*
 * Runs the plug-in's processor as a JACK client. start opens the client without ever starting a
 * server, registers one input and one output port per channel, builds and prepares the processor
 * for a matching mono or stereo layout, installs the callbacks, activates the client and only then
 * makes the requested connections. Once the client is active, JACK's thread calls process for each
 * buffer and reportLatency whenever port latencies are recomputed; serverStopped hands control to
 * the caller's handler, and countXrun counts into an atomic that other threads read. The
 * destructor deactivates the client before closing it and releasing the processor.
 */
#include "JackChain.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <cerrno>
#include <string>

// Defined by the plug-in itself, so the chain builds the same processor a host would.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

JackChain::~JackChain()
{
    if (client != nullptr)
    {
        // Deactivating first stops the process callback before the client is closed and the
        // processor it uses is released.
        jack_deactivate (client);
        jack_client_close (client);
    }
    if (processor != nullptr)
        processor->releaseResources();
}

std::string JackChain::start (const Options& options, std::function<void()> onShutdown)
{
    // Stored before the client opens, since serverStopped reads it.
    shutdownHandler = std::move (onShutdown);
    jack_status_t status {};
    // JackNoStartServer makes the open fail when no server runs; the status then tells that case
    // apart from a refusal.
    client = jack_client_open (options.clientName.c_str(), JackNoStartServer, &status);
    if (client == nullptr)
        return (status & JackServerFailed) != 0 ? "no JACK server is running" : "the JACK server refused the client";

    // Ports are numbered from 1 and registered in pairs, so two channels give in_1, out_1, in_2,
    // out_2, and the two vectors stay the same length.
    for (int c = 1; c <= options.channels; ++c)
    {
        inputs.push_back (jack_port_register (client, ("in_" + std::to_string (c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsInput, 0));
        outputs.push_back (jack_port_register (client, ("out_" + std::to_string (c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsOutput, 0));
        if (inputs.back() == nullptr || outputs.back() == nullptr)
            return "cannot register the client's ports";
    }

    plugin.reset (createPluginFilter());
    // The reference form of dynamic_cast throws std::bad_cast if the plug-in is not a
    // KorviAudioProcessor.
    processor = &dynamic_cast<KorviAudioProcessor&> (*plugin);
    const auto layout = options.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor->setBusesLayout ({ { layout }, { layout } });
    // The server's buffer size may change while it runs; the chain takes blocks of any length in pieces of the
    // size it was prepared for, so it needs no preparing again.
    const auto rate = (double) jack_get_sample_rate (client);
    const auto blockSize = (int) jack_get_buffer_size (client);
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    auto* gain = processor->parameters.getParameter ("GAIN");
    // The parameter holds a normalised 0 to 1 value; convertTo0to1 maps the dB figure into that
    // range.
    gain->setValueNotifyingHost (gain->convertTo0to1 (options.gainDb));

    // The callbacks are set before activation, because JACK takes a process callback only from an
    // inactive client.
    jack_set_process_callback (client, process, this);
    jack_set_latency_callback (client, reportLatency, this);
    jack_on_shutdown (client, serverStopped, this);
    jack_set_xrun_callback (client, countXrun, this);
    if (jack_activate (client) != 0)
        return "cannot activate the client";

    // Connections are made after activation; EEXIST means the connection is already there, which
    // counts as success.
    auto connect = [this] (const std::string& from, const std::string& to) -> std::string {
        const int error = jack_connect (client, from.c_str(), to.c_str());
        return error == 0 || error == EEXIST ? std::string() : "cannot connect " + from + " to " + to;
    };
    // Connections pair up by index: the first --input port feeds in_1, the second feeds in_2. The
    // bound on inputs.size() drops any extra names.
    for (size_t c = 0; c < options.inputs.size() && c < inputs.size(); ++c)
        if (auto error = connect (options.inputs[c], jack_port_name (inputs[c])); ! error.empty())
            return error;
    for (size_t c = 0; c < options.outputs.size() && c < outputs.size(); ++c)
        if (auto error = connect (jack_port_name (outputs[c]), options.outputs[c]); ! error.empty())
            return error;
    return {};
}

std::string JackChain::clientName() const { return jack_get_client_name (client); }

int JackChain::latencySamples() const { return processor->getLatencySamples(); }

double JackChain::sampleRate() const { return jack_get_sample_rate (client); }

// JACK's thread: the server's buffers are processed in place, the input copied to the output first.
int JackChain::process (jack_nframes_t frames, void* self)
{
    auto& chain = *static_cast<JackChain*> (self);
    float* channels[2] {};
    // The count comes from outputs, which matches inputs; channels has room for the one or two
    // ports start registers.
    const int count = (int) chain.outputs.size();
    for (int c = 0; c < count; ++c)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (chain.inputs[(size_t) c], frames));
        channels[c] = static_cast<float*> (jack_port_get_buffer (chain.outputs[(size_t) c], frames));
        // The input is copied into the output buffer first, so the processor works in place on
        // JACK's output memory.
        std::copy (in, in + frames, channels[c]);
    }
    juce::AudioBuffer<float> block (channels, count, (int) frames);
    chain.processor->processBlock (block, chain.midi);
    // Returning 0 keeps the client running.
    return 0;
}

// What reaches an output left the input the chain's latency earlier, and what enters an input reaches the
// outputs that much later.
void JackChain::reportLatency (jack_latency_callback_mode_t mode, void* self)
{
    auto& chain = *static_cast<JackChain*> (self);
    const auto latency = (jack_nframes_t) chain.latencySamples();
    // In capture mode latency flows from the inputs to the outputs; in playback mode it flows from
    // the outputs back to the inputs.
    const auto& from = mode == JackCaptureLatency ? chain.inputs : chain.outputs;
    const auto& to = mode == JackCaptureLatency ? chain.outputs : chain.inputs;
    // The range starts at the largest min and zero max, so the ports widen it. For example, ports
    // at 64..64 and 128..128 with a latency of 100 give 164..228.
    jack_latency_range_t range { ~0u, 0u };
    for (auto* port : from)
    {
        jack_latency_range_t portRange {};
        jack_port_get_latency_range (port, mode, &portRange);
        range.min = std::min (range.min, portRange.min);
        range.max = std::max (range.max, portRange.max);
    }
    range.min += latency;
    range.max += latency;
    for (auto* port : to)
        jack_port_set_latency_range (port, mode, &range);
}

void JackChain::serverStopped (void* self)
{
    auto& chain = *static_cast<JackChain*> (self);
    if (chain.shutdownHandler)
        chain.shutdownHandler();
}

int JackChain::countXrun (void* self)
{
    // Atomic, because JACK's thread increments it while xruns reads it from another.
    ++static_cast<JackChain*> (self)->xrunCount;
    return 0;
}
