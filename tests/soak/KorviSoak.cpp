// korvi_soak [--seconds N] [--seed S]
//
// Runs the processor for N seconds (60 by default) through what long sessions throw at it, as fast as it will go:
// re-prepares at rates from 22.05 to 192 kHz, blocks of 1 to 8192 samples, gain automation and jumps, bursts of
// NaN, infinities and absurd values, and host bypass switches on the audio thread, while the message thread opens
// and closes the editor on the desktop. At every block the output must be finite and the audio path must not
// allocate; on blocks that are not bypassed, and once the fade back from a bypass is over, no output sample may
// exceed the ceiling. It prints what it did and how often an invariant broke, and fails if one ever did.
#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "TestProgrammes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>

namespace
{
constexpr float kCeiling = 0.9885531f; // -0.1 dBFS
constexpr int kLongestBlock = 8192;
constexpr double kBypassFadeSeconds = 0.01;

struct Counts
{
    long blocks = 0;
    long long samples = 0; // per channel
    double audioSeconds = 0.0;
    long prepares = 0;
    long bypassSwitches = 0;
    long gainJumps = 0;
    long bursts = 0;
    long editorOpenings = 0;
    long allocations = 0;
    long nonFiniteSamples = 0;
    long samplesOverCeiling = 0;
    float maxPeak = 0.0f; // of the samples held to the ceiling

    bool passed() const { return allocations == 0 && nonFiniteSamples == 0 && samplesOverCeiling == 0; }
};

// The audio thread's side: a host that never stops changing its mind.
class AudioSession
{
public:
    AudioSession (KorviAudioProcessor& processorToRun, std::uint32_t seed)
        : processor (processorToRun), random (seed), material (korvi::test::drumsAndBass (48000.0, 480000))
    {
    }

    void run (std::chrono::steady_clock::time_point end, Counts& counts)
    {
        prepare (counts);
        while (std::chrono::steady_clock::now() < end)
            for (int i = 0; i < 64; ++i)
                playOneBlock (counts);
    }

private:
    float uniform (float low, float high) { return std::uniform_real_distribution<float> (low, high) (random); }
    bool chance (double p) { return std::bernoulli_distribution (p) (random); }

    void prepare (Counts& counts)
    {
        constexpr double kCommonRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
        rate = chance (0.5) ? kCommonRates[random() % std::size (kCommonRates)] : (double) uniform (22050.0f, 192000.0f);
        const int announcedBlock = 1 << (random() % 14); // 1 to 8192
        processor.setRateAndBufferSizeDetails (rate, announcedBlock);
        processor.prepareToPlay (rate, announcedBlock);
        samplesSinceUnbypass = std::numeric_limits<long long>::max() / 2;
        ++counts.prepares;
    }

    void playOneBlock (Counts& counts)
    {
        if (chance (0.0005))
            prepare (counts);
        automateGain (counts);
        if (chance (0.004))
        {
            bypassed = ! bypassed;
            if (! bypassed)
                samplesSinceUnbypass = 0;
            ++counts.bypassSwitches;
        }

        // Block sizes spread evenly over the octaves, so that short blocks come as often as long ones.
        const int n = std::min (kLongestBlock, (int) std::exp (uniform (0.0f, std::log ((float) kLongestBlock + 1.0f))));
        fill (n, counts);

        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, n);
        {
            korvi::test::AllocationCounter allocations;
            if (bypassed)
                processor.processBlockBypassed (view, midi);
            else
                processor.processBlock (view, midi);
            counts.allocations += allocations.count();
        }
        check (view, counts);

        ++counts.blocks;
        counts.samples += n;
        counts.audioSeconds += n / rate;
        if (! bypassed)
            samplesSinceUnbypass += n;
    }

    // Slow automation towards a target most of the time, now and then a jump.
    void automateGain (Counts& counts)
    {
        if (chance (0.002))
        {
            gain = gainTarget = uniform (0.0f, 1.0f);
            ++counts.gainJumps;
        }
        else
        {
            if (chance (0.01))
                gainTarget = uniform (0.0f, 1.0f);
            gain += std::clamp (gainTarget - gain, -0.01f, 0.01f);
        }
        processor.parameters.getParameter ("GAIN")->setValueNotifyingHost (gain);
    }

    // Music at a level that drifts from quiet to far too loud, with an occasional burst of faulty samples.
    void fill (int n, Counts& counts)
    {
        if (chance (0.01))
            level = juce::Decibels::decibelsToGain (uniform (-40.0f, 12.0f));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, level * material.getSample (c, (readPosition + i) % material.getNumSamples()));
        readPosition = (readPosition + n) % material.getNumSamples();

        if (chance (0.01))
        {
            constexpr float kFaulty[] = { std::numeric_limits<float>::quiet_NaN(),
                                          std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity(),
                                          1.8e19f,
                                          1.0e20f,
                                          -1.0e30f,
                                          3.0e38f };
            const float value = kFaulty[random() % std::size (kFaulty)];
            const int length = 1 + (int) (random() % (unsigned) std::min (n, 256));
            const int start = (int) (random() % (unsigned) (n - length + 1));
            const int channel = (int) (random() % 3); // left, right or both
            for (int c = 0; c < 2; ++c)
                if (channel == 2 || channel == c)
                    for (int i = start; i < start + length; ++i)
                        block.setSample (c, i, value);
            ++counts.bursts;
        }
    }

    void check (const juce::AudioBuffer<float>& output, Counts& counts) const
    {
        const auto fadeLength = (long long) std::ceil (rate * kBypassFadeSeconds) + 1;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                const float y = output.getSample (c, i);
                if (! std::isfinite (y))
                {
                    ++counts.nonFiniteSamples;
                    continue;
                }
                if (bypassed || samplesSinceUnbypass + i < fadeLength)
                    continue;
                counts.maxPeak = std::max (counts.maxPeak, std::abs (y));
                if (std::abs (y) > kCeiling)
                    ++counts.samplesOverCeiling;
            }
    }

    KorviAudioProcessor& processor;
    std::mt19937 random;
    juce::AudioBuffer<float> material;
    juce::AudioBuffer<float> block { 2, kLongestBlock };
    juce::MidiBuffer midi;
    double rate = 48000.0;
    int readPosition = 0;
    float level = 1.0f;
    float gain = 0.0f;
    float gainTarget = 0.0f;
    bool bypassed = false;
    long long samplesSinceUnbypass = 0;
};

// The framework sets and restores X error handlers as windows come and go, and in a plug-in build it leaves Xlib's
// own, which ends the process on the first harmless error; like any host, the soak keeps a handler of its own.
int tolerateXErrors (Display*, XErrorEvent*) { return 0; }

// The message thread's side: a user who keeps opening and closing the plug-in's window.
class EditorCycler : private juce::Timer
{
public:
    EditorCycler (KorviAudioProcessor& processorToShow, const std::atomic<bool>& audioFinished, Counts& countsToKeep,
                  std::uint32_t seed)
        : processor (processorToShow), finished (audioFinished), counts (countsToKeep), random (seed)
    {
        startTimer (10);
    }

    ~EditorCycler() override { stopTimer(); }

private:
    void timerCallback() override
    {
        if (finished)
        {
            stopTimer();
            editor.reset();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        if (editor != nullptr)
        {
            editor.reset();
        }
        else
        {
            editor.reset (processor.createEditorIfNeeded());
            editor->addToDesktop (0);
            editor->setVisible (true);
            XSetErrorHandler (tolerateXErrors);
            ++counts.editorOpenings;
        }
        startTimer (20 + (int) (random() % 400));
    }

    KorviAudioProcessor& processor;
    const std::atomic<bool>& finished;
    Counts& counts;
    std::mt19937 random;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

void print (const Counts& counts, double seconds, std::uint32_t seed)
{
    std::printf ("soak: %.0f s, seed %u\n", seconds, seed);
    std::printf ("  blocks                 %ld\n", counts.blocks);
    std::printf ("  samples per channel    %lld (%.1f min of audio)\n", counts.samples, counts.audioSeconds / 60.0);
    std::printf ("  prepares               %ld\n", counts.prepares);
    std::printf ("  bypass switches        %ld\n", counts.bypassSwitches);
    std::printf ("  gain jumps             %ld\n", counts.gainJumps);
    std::printf ("  bursts                 %ld\n", counts.bursts);
    std::printf ("  editor openings        %ld\n", counts.editorOpenings);
    std::printf ("  maximum output peak    %.4f dBFS\n", juce::Decibels::gainToDecibels (counts.maxPeak, -200.0f));
    std::printf ("  allocations            %ld\n", counts.allocations);
    std::printf ("  non-finite samples     %ld\n", counts.nonFiniteSamples);
    std::printf ("  samples over ceiling   %ld\n", counts.samplesOverCeiling);
    std::printf ("%s\n", counts.passed() ? "passed" : "FAILED");
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 60.0;
    std::uint32_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);
        if (option == "--seconds")
            seconds = value.getDoubleValue();
        else if (option == "--seed")
            seed = (std::uint32_t) value.getLargeIntValue();
        else
        {
            std::fprintf (stderr, "usage: korvi_soak [--seconds N] [--seed S]\n");
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI gui;
    XSetErrorHandler (tolerateXErrors);
    Counts counts;
    {
        KorviAudioProcessor processor;
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (stereo);

        std::atomic<bool> audioFinished { false };
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        AudioSession session (processor, seed);
        std::thread audio ([&] {
            session.run (std::chrono::time_point_cast<std::chrono::steady_clock::duration> (end), counts);
            audioFinished = true;
        });
        {
            EditorCycler editors (processor, audioFinished, counts, seed + 1);
            juce::MessageManager::getInstance()->runDispatchLoop();
        }
        audio.join();
    }
    print (counts, seconds, seed);
    return counts.passed() ? 0 : 1;
}
