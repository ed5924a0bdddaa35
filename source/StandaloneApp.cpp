// The standalone application: JUCE's own window and plug-in holder, started from a command line that can choose
// the JACK device and the gain, so that Korvi joins a JACK graph without its settings dialog.
#include "StandaloneApp.h"

#include "PluginProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
// JUCE's window and holder, which its own standalone application uses too (it needs the modules above first).
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

// Walks the arguments in order and stops at the first bad one, returning what it has parsed so far
// together with the error; a later option overrides an earlier one.
StandaloneOptions StandaloneOptions::parse (const juce::StringArray& arguments)
{
    StandaloneOptions options;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (argument == "--help" || argument == "-h")
        {
            options.help = true;
            continue;
        }
        if (argument == "--jack")
        {
            options.jack = true;
            continue;
        }
        // Any other word is an error, including a bare value that no option asked for.
        if (argument != "--jack-input" && argument != "--jack-output" && argument != "--gain")
        {
            options.error = "unknown option '" + argument + "'";
            return options;
        }
        // A value option given as the last argument has nothing to read.
        if (i + 1 == arguments.size())
        {
            options.error = argument + " needs a value";
            return options;
        }
        // Consumes the next argument as the value, so that it is never read as an option itself.
        const auto& value = arguments[++i];
        if (argument == "--jack-input")
            options.jackInput = value;
        else if (argument == "--jack-output")
            options.jackOutput = value;
        else
        {
            const auto text = value.toStdString();
            char* end = nullptr;
            const double gain = std::strtod (text.c_str(), &end);
            // The whole text must be the number, so "6dB" fails. The negated range test also
            // rejects NaN, because every comparison with NaN is false.
            if (text.empty() || end != text.c_str() + text.size() || ! (gain >= 0.0 && gain <= 24.0))
            {
                options.error = "--gain takes a number of dB from 0 to 24, not '" + value + "'";
                return options;
            }
            // Snapped to the parameter's 0.1 dB step: "12.34" gives round(123.4) = 123, which is
            // 12.3 dB.
            options.gainDb = (float) (std::round (gain * 10.0) / 10.0);
        }
        // Naming either JACK client also selects JACK. "--gain" does not start with "--jack", so
        // it never does.
        options.jack = options.jack || argument.startsWith ("--jack");
    }
    return options;
}

const char* StandaloneOptions::usage()
{
    return "usage: Korvi [--jack] [--jack-input CLIENT] [--jack-output CLIENT] [--gain DB]\n"
           "\n"
           "Opens Korvi in a window of its own (with no display, runs it without one) on the audio device its\n"
           "settings remember, or on JACK.\n"
           "\n"
           "  --jack                 run on the JACK server (JUCE's JACK device) instead of the remembered device\n"
           "  --jack-input CLIENT    connect the ports of this JACK client to Korvi's inputs, in order (default system)\n"
           "  --jack-output CLIENT   connect Korvi's outputs to the ports of this JACK client, in order (default system)\n"
           "  --gain DB              gain before the chain, 0 to 24 dB in 0.1 dB steps\n";
}

namespace
{
class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options settings;
        settings.applicationName = JucePlugin_Name;
        settings.filenameSuffix = ".settings";
        settings.folderName = "~/.config";
        properties.setStorageParameters (settings);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        // Exit codes: 0 after --help, which wins over a later error, 2 for a bad command line, and
        // 1 when JACK cannot be used.
        const auto options = StandaloneOptions::parse (juce::StringArray::fromTokens (commandLine, true));
        if (options.help)
            return fail (StandaloneOptions::usage(), 0);
        if (options.error.isNotEmpty())
            return fail ("Korvi: " + options.error + "\n" + StandaloneOptions::usage(), 2);

        auto holder = std::make_unique<juce::StandalonePluginHolder> (properties.getUserSettings(), false);
        // JACK is set up before the window exists, so a failure ends the application without ever
        // showing one.
        if (options.jack)
            if (const auto error = useJack (*holder, options); error.isNotEmpty())
                return fail ("Korvi: " + error + "\n", 1);
        if (options.gainDb)
        {
            // The parameter takes a 0 to 1 value, so the dB figure is converted through its own
            // range first, and it is set in a way that notifies any listener, including the
            // holder's settings.
            auto* gain = dynamic_cast<KorviAudioProcessor&> (*holder->processor).parameters.getParameter ("GAIN");
            gain->setValueNotifyingHost (gain->convertTo0to1 (*options.gainDb));
        }

        // With no display the holder is kept on its own and still plays; otherwise the window
        // takes ownership of it.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            pluginHolder = std::move (holder); // no display: sound without a window
        }
        else
        {
            window = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                std::move (holder));
            window->setVisible (true);
        }
        if (options.jack) // from here on the audio runs through Korvi, which scripts may wait for
            std::cerr << "Korvi: running on JACK, from " << options.jackInput << " to " << options.jackOutput
                      << std::endl;
    }

    // The holder and the window go before the settings file is written.
    void shutdown() override
    {
        pluginHolder = nullptr;
        window = nullptr;
        properties.saveIfNeeded();
    }

    // Saves the plug-in state of whichever owner exists before quitting.
    void systemRequestedQuit() override
    {
        if (pluginHolder != nullptr)
            pluginHolder->savePluginState();
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        quit();
    }

private:
    // JUCE's JACK device connects its ports to those of the clients named as its input and output devices. The
    // routing is the user's own choice, so the input is not muted against feedback as for an unknown device.
    static juce::String useJack (juce::StandalonePluginHolder& holder, const StandaloneOptions& options)
    {
        auto& devices = holder.deviceManager;
        // Switching the type can fail quietly, so the type actually selected is checked next.
        devices.setCurrentAudioDeviceType ("JACK", true);
        if (devices.getCurrentDeviceTypeObject() == nullptr
            || devices.getCurrentDeviceTypeObject()->getTypeName() != "JACK")
            return "this build has no JACK device";
        auto setup = devices.getAudioDeviceSetup();
        setup.inputDeviceName = options.jackInput;
        setup.outputDeviceName = options.jackOutput;
        // Opens all the channels the JACK clients offer, so their ports are connected in order.
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        if (const auto error = devices.setAudioDeviceSetup (setup, true); error.isNotEmpty())
            return "cannot run on JACK with " + options.jackInput + " and " + options.jackOutput + ": " + error;
        // A setup can report no error and still leave no device open.
        if (devices.getCurrentAudioDevice() == nullptr)
            return "no JACK server is running, or it has no client " + options.jackInput + " or " + options.jackOutput;
        // Without this the holder could keep the input muted, and no sound would reach Korvi from
        // JACK.
        holder.getMuteInputValue().setValue (false);
        return {};
    }

    // Ends the application before it starts, with a message (the usage, with --help).
    void fail (const juce::String& message, int exitCode)
    {
        (exitCode == 0 ? std::cout : std::cerr) << message;
        // The return value is set before quit, so that the process ends with this exit code.
        setApplicationReturnValue (exitCode);
        quit();
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new StandaloneApp(); }
