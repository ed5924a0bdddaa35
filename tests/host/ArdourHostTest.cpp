// Korvi on a track of a real DAW, Ardour (7 or 8, whichever the system has), run headless on its dummy backend: the session is made and exported
// by Ardour's Lua interpreter, and its export of the master bus must equal the render of the same file through
// JUCE's VST3 hosting, sample for sample and in time (Ardour compensates the latency the plug-in reports). Once
// with the VST3, once with the control-port LV2 in Ardour's LV2 host, its gain set on its control port.
#include "FloatWavFiles.h"
#include "HostedPlugin.h"
#include "TestProgrammes.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 10;
constexpr float kGainNormalised = 0.25f; // 6 dB
const juce::String kSession = "korvi";

// The newest Ardour installed: its folder of libraries and helpers, and its major version.
juce::File ardourLibraries()
{
    for (const char* folder : { "/usr/lib/ardour8", "/usr/lib/ardour7" })
        if (juce::File (folder).isDirectory())
            return juce::File (folder);
    return {};
}

struct Ardour
{
    juce::File work;
    juce::File libraries = ardourLibraries();
    juce::String version = libraries.getFileName().fromFirstOccurrenceOf ("ardour", false, false);

    juce::File home() const { return work.getChildFile ("home"); }
    juce::File sessionFolder() const { return work.getChildFile (kSession); } // Ardour names its folders after it
    juce::File audioFolder() const { return sessionFolder().getChildFile ("interchange/" + kSession + "/audiofiles"); }
    juce::File exportFolder() const { return work.getChildFile ("export"); }
    juce::File formatsFolder() const { return work.getChildFile ("formats"); }

    // Runs a program with a private home and configuration, so that nothing of the machine's own Ardour set-up
    // (or of an earlier run) takes part. Returns what it printed.
    juce::String run (juce::StringArray command) const
    {
        const auto config = home().getChildFile (".config").getFullPathName();
        juce::StringArray line { "env",
                                 "HOME=" + home().getFullPathName(),
                                 "XDG_CONFIG_HOME=" + config,
                                 "XDG_DATA_HOME=" + home().getChildFile (".local/share").getFullPathName(),
                                 "XDG_CACHE_HOME=" + home().getChildFile (".cache").getFullPathName(),
                                 "VST3_PATH="
                                     + juce::File (korvi::test::vst3Bundle()).getParentDirectory().getFullPathName(),
                                 "LV2_PATH=" + juce::File (KORVI_CONTROLS_BUNDLE).getParentDirectory().getFullPathName(),
                                 "ARDOUR_EXPORT_FORMATS_PATH=" + formatsFolder().getFullPathName(),
                                 "LD_LIBRARY_PATH=" + libraries.getFullPathName() };
        line.addArray (command);
        juce::ChildProcess process;
        if (! process.start (line))
            return "could not start " + command[0];
        juce::String output = process.readAllProcessOutput();
        return output + "\nexit code " + juce::String (process.getExitCode());
    }

    juce::String runLua (const juce::String& name, const juce::String& script) const
    {
        const auto file = work.getChildFile (name);
        file.replaceWithText (script);
        return run ({ "ardour" + version + "-lua", file.getFullPathName() });
    }
};

void writeMonoFloatWav (const juce::File& file, const juce::AudioBuffer<float>& signal, int channel)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kRate, 1, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    const float* samples = signal.getReadPointer (channel);
    ASSERT_TRUE (writer->writeFromFloatArrays (&samples, 1, signal.getNumSamples()));
}

// A preset that exports with the 32-bit float WAV format Ardour ships, found through ARDOUR_EXPORT_FORMATS_PATH.
void writeExportPreset (const Ardour& ardour)
{
    ardour.formatsFolder().createDirectory();
    ardour.formatsFolder().getChildFile ("korvi-test.preset").replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="4f7e8a2b-1c3d-4e5f-8a9b-0c1d2e3f4a5b" name="Korvi test">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
)");
}

// Ardour's Lua cannot import audio without its GUI, so the file goes into the saved session by hand: one mono
// source per channel, a whole-file region without fades, the same region on the track's playlist, and the
// track's outputs connected to the master bus (the dummy backend connects nothing by itself).
void addRegionToSession (const Ardour& ardour, int length)
{
    const auto sessionFile = ardour.sessionFolder().getChildFile (kSession + ".ardour");
    auto session = juce::XmlDocument::parse (sessionFile);
    ASSERT_NE (session, nullptr);

    auto* sources = session->getChildByName ("Sources");
    for (int c = 0; c < 2; ++c)
    {
        auto* source = sources->createNewChildElement ("Source");
        source->setAttribute ("name", "input-" + juce::String (c) + ".wav");
        source->setAttribute ("type", "audio");
        source->setAttribute ("flags", "");
        source->setAttribute ("id", 900001 + c);
        source->setAttribute ("captured-for", "");
        source->setAttribute ("channel", 0);
        source->setAttribute ("origin", "");
        source->setAttribute ("gain", 1);
    }

    const auto region = [length] (int id, bool wholeFile) {
        auto element = std::make_unique<juce::XmlElement> ("Region");
        const std::pair<const char*, juce::String> attributes[] = { { "name", "input" },
                                                                    { "muted", "0" },
                                                                    { "opaque", "1" },
                                                                    { "locked", "0" },
                                                                    { "video-locked", "0" },
                                                                    { "automatic", "1" },
                                                                    { "whole-file", wholeFile ? "1" : "0" },
                                                                    { "import", "0" },
                                                                    { "external", "0" },
                                                                    { "sync-marked", "0" },
                                                                    { "left-of-split", "0" },
                                                                    { "right-of-split", "0" },
                                                                    { "hidden", "0" },
                                                                    { "position-locked", "0" },
                                                                    { "valid-transients", "0" },
                                                                    { "start", "0" },
                                                                    { "length", juce::String (length) },
                                                                    { "position", "0" },
                                                                    { "sync-position", "0" },
                                                                    { "ancestral-start", "0" },
                                                                    { "ancestral-length", "0" },
                                                                    { "stretch", "1" },
                                                                    { "shift", "1" },
                                                                    { "layering-index", "0" },
                                                                    { "envelope-active", "0" },
                                                                    { "default-fade-in", "0" },
                                                                    { "default-fade-out", "0" },
                                                                    { "fade-in-active", "0" },
                                                                    { "fade-out-active", "0" },
                                                                    { "scale-amplitude", "1" },
                                                                    { "id", juce::String (id) },
                                                                    { "type", "audio" },
                                                                    { "first-edit", "nothing" },
                                                                    { "source-0", "900001" },
                                                                    { "source-1", "900002" },
                                                                    { "master-source-0", "900001" },
                                                                    { "master-source-1", "900002" },
                                                                    { "channels", "2" } };
        for (const auto& [name, value] : attributes)
            element->setAttribute (name, value);
        return element;
    };
    session->getChildByName ("Regions")->addChildElement (region (900003, true).release());
    // The track's playlist, by the id the track names: Ardour 7 calls it "Track", Ardour 8 "Track.1".
    auto* track = session->getChildByName ("Routes")->getChildByAttribute ("name", "Track");
    ASSERT_NE (track, nullptr);
    auto* playlist =
        session->getChildByName ("Playlists")->getChildByAttribute ("id", track->getStringAttribute ("audio-playlist"));
    ASSERT_NE (playlist, nullptr);
    playlist->addChildElement (region (900004, false).release());
    for (auto* io : track->getChildWithTagNameIterator ("IO"))
        if (io->getStringAttribute ("direction") == "Output")
        {
            int channel = 1;
            for (auto* port : io->getChildWithTagNameIterator ("Port"))
                port->createNewChildElement ("Connection")
                    ->setAttribute ("other", "Master/audio_in " + juce::String (channel++));
        }
    ASSERT_TRUE (session->writeTo (sessionFile));
}

// The plug-in on the track, 6 dB into the chain: the VST3's parameter is normalised, the LV2's control port in dB.
juce::String createSessionScript (const Ardour& ardour, bool lv2)
{
    const juce::String plugin = lv2
        ? R"(ARDOUR.LuaAPI.new_plugin (s, "urn:pendlewicke:korvi:controls", ARDOUR.PluginType.LV2, ""))"
        : R"(ARDOUR.LuaAPI.new_plugin (s, "Korvi", ARDOUR.PluginType.VST3, ""))";
    const juce::String gain = lv2 ? "6.0" : juce::String (kGainNormalised);
    return R"(
local s = create_session (")"
        + ardour.sessionFolder().getFullPathName() + R"(", ")" + kSession + R"(", 48000)
assert (s, "no session")
local track = s:new_audio_track (2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local korvi = )"
        + plugin + R"(
assert (not korvi:isnil(), "Korvi not found")
assert (track:add_processor_by_index (korvi, 0, nil, true) == 0, "Korvi not added")
assert (ARDOUR.LuaAPI.set_processor_param (korvi, 0, )"
        + gain + R"(), "Gain not set")
s:save_state ("", false, false, false, false, false)
close_session ()
)";
}

juce::String exportScript (const Ardour& ardour, int length)
{
    return R"(
local s = load_session (")"
        + ardour.sessionFolder().getFullPathName() + R"(", ")" + kSession + R"(")
assert (s, "no session")
local e = s:simple_export ()
assert (e:set_preset ("4f7e8a2b-1c3d-4e5f-8a9b-0c1d2e3f4a5b"), "no export preset")
e:set_folder (")"
        + ardour.exportFolder().getFullPathName() + R"(")
e:set_name ("mix")
e:set_range (0, )"
        + juce::String (length) + R"()
assert (e:run_export (), "export failed")
close_session ()
)";
}

// The same file through JUCE's VST3 hosting, as it sounds at the track's output once the host has compensated
// the latency: the first `latency` samples of the render are dropped and silence flushes out the end.
juce::AudioBuffer<float> juceHostedRender (const juce::AudioBuffer<float>& input)
{
    auto plugin = korvi::test::loadBundle (kRate, 1024);
    if (plugin.instance == nullptr)
        return {};
    auto& instance = *plugin.instance;
    korvi::test::findParameter (instance, "Gain")->setValueNotifyingHost (kGainNormalised);
    instance.prepareToPlay (kRate, 1024);
    const int latency = instance.getLatencySamples();
    const int length = input.getNumSamples();
    juce::AudioBuffer<float> render (2, length + latency);
    render.clear();
    for (int c = 0; c < 2; ++c)
        render.copyFrom (c, 0, input, c, 0, length);
    korvi::test::processInBlocks (instance, render, 1024);
    juce::AudioBuffer<float> aligned (2, length);
    for (int c = 0; c < 2; ++c)
        aligned.copyFrom (c, 0, render, c, latency, length);
    return aligned;
}

// The lag of `b` against `a` within ±maxLag at which the two agree best, by cross-correlation of the first
// seconds of channel 0.
int bestLag (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int maxLag)
{
    const int compared = std::min (a.getNumSamples(), (int) kRate * 2);
    int best = 0;
    double bestSum = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = std::max (0, -lag); i < compared && i + lag < b.getNumSamples(); ++i)
            sum += (double) a.getSample (0, i) * b.getSample (0, i + lag);
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}
} // namespace

class ArdourHost : public ::testing::TestWithParam<bool> // the LV2, else the VST3
{
};

TEST_P (ArdourHost, ExportEqualsTheJuceHostedRenderInTime)
{
    const bool lv2 = GetParam();
    Ardour ardour { juce::File (KORVI_ARDOUR_WORK) };
    ardour.work.deleteRecursively();
    ASSERT_TRUE (ardour.home().createDirectory());
    writeExportPreset (ardour);

    const int length = (int) kRate * kSeconds;
    const auto input = korvi::test::drumsAndBass (kRate, length);

    ASSERT_TRUE (ardour.libraries.exists()) << "no Ardour 7 or 8 in /usr/lib";
    const auto scan = ardour.run (
        { ardour.libraries.getChildFile ("ardour-vst3-scanner").getFullPathName(), "-f", korvi::test::vst3Bundle() });
    ASSERT_TRUE (scan.contains ("exit code 0")) << scan;
    const auto created = ardour.runLua ("create.lua", createSessionScript (ardour, lv2));
    ASSERT_TRUE (ardour.sessionFolder().getChildFile (kSession + ".ardour").existsAsFile()) << created;
    ASSERT_TRUE (ardour.audioFolder().isDirectory()) << created;
    for (int c = 0; c < 2; ++c)
        writeMonoFloatWav (ardour.audioFolder().getChildFile ("input-" + juce::String (c) + ".wav"), input, c);
    addRegionToSession (ardour, length);

    const auto expected = juceHostedRender (input);
    ASSERT_EQ (expected.getNumSamples(), length);
    const auto largestDifference = [&] (const juce::AudioBuffer<float>& exported) {
        float maxDifference = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                maxDifference = std::max (maxDifference,
                                          std::abs (exported.getSample (c, i) - expected.getSample (c, i)));
        return maxDifference;
    };

    // Ardour 7.3 now and then crashes while it tears an export down, usually after the file is written in full: the
    // file is judged, not the exit code. Under load its export also now and then holds a stray sample far beyond
    // full scale, which Korvi, whose output stays under its ceiling, cannot have given it. An export that is
    // incomplete, that differs after Ardour crashed, or that holds such a sample gets one more try; one that differs
    // otherwise does not.
    const auto beyondFullScale = [] (const juce::AudioBuffer<float>& audio) {
        return audio.getMagnitude (0, audio.getNumSamples()) > 1.0f;
    };
    juce::AudioBuffer<float> exported;
    juce::String log;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        ardour.exportFolder().deleteRecursively();
        log = ardour.runLua ("export.lua", exportScript (ardour, length));
        exported = korvi::test::readWav (ardour.exportFolder().getChildFile ("mix.wav"));
        const bool complete = exported.getNumChannels() == 2 && exported.getNumSamples() == length;
        const bool trustworthy = log.contains ("exit code 0") && ! beyondFullScale (exported);
        if (complete && (trustworthy || largestDifference (exported) == 0.0f))
            break;
    }
    ASSERT_EQ (exported.getNumChannels(), 2) << log;
    ASSERT_EQ (exported.getNumSamples(), length) << log;

    EXPECT_EQ (bestLag (expected, exported, 2048), 0);
    const float maxDifference = largestDifference (exported);
    EXPECT_EQ (maxDifference, 0.0f) << log;
    RecordProperty ("maxDifference", juce::String (maxDifference).toStdString());
    EXPECT_GT (expected.getMagnitude (0, length), 0.5f); // the comparison is of music, not of silence
}

INSTANTIATE_TEST_SUITE_P (Plugins, ArdourHost, ::testing::Values (false, true),
                          [] (const auto& test) { return std::string (test.param ? "ControlPortLv2" : "Vst3"); });
