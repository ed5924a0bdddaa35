// The control-port LV2 in lilv's own lv2apply, which passes no host features and runs one frame per call: the
// stereo and the mono plug-in at gain 0, 12 and 24 give korvi-render's output at the same gain, bit for bit, once
// the chain's latency is taken off the front (lv2apply writes the input's length, delayed). And the binary
// loaded as a host loads it, with no features: its output ports report the latency and the meters, and the host's
// bypass (lv2:enabled off) passes the input through, delayed by that latency.
#include "FloatWavFiles.h"
#include "TestProgrammes.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <string>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChainLatency = 691; // at 48 kHz

juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return "could not start " + command[0];
    const auto output = process.readAllProcessOutput();
    return process.getExitCode() == 0 ? juce::String() : output + "\nexit code " + juce::String (process.getExitCode());
}
} // namespace

TEST (ControlPortLv2, LilvApplyEqualsTheRenderAtEachGain)
{
    const juce::TemporaryFile work;
    const auto folder = work.getFile();
    ASSERT_TRUE (folder.createDirectory());
    // Only the freshly built bundle, whatever is installed.
    setenv ("LV2_PATH", juce::File (KORVI_CONTROLS_BUNDLE).getParentDirectory().getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);

    for (const int channels : { 2, 1 })
    {
        auto programme = korvi::test::drumsAndBass (kRate, (int) kRate);
        programme.setSize (channels, programme.getNumSamples(), true);
        const auto input = folder.getChildFile ("programme.wav");
        korvi::test::writeFloatWav (input, programme, kRate);
        const juce::String uri = channels == 2 ? "urn:pendlewicke:korvi:controls" : "urn:pendlewicke:korvi:controls-mono";
        for (const char* gain : { "0", "12", "24" })
        {
            SCOPED_TRACE (uri + " at " + gain + " dB");
            const auto applied = folder.getChildFile ("applied.wav"), rendered = folder.getChildFile ("rendered.wav");
            ASSERT_EQ (run ({ "lv2apply", "-i", input.getFullPathName(), "-o", applied.getFullPathName(), "-c", "gain",
                              gain, uri }),
                       "");
            ASSERT_EQ (run ({ KORVI_RENDER_PROGRAM, "--gain", gain, "--bits", "32f", "--quiet", "--force", "-o",
                              rendered.getFullPathName(), input.getFullPathName() }),
                       "");
            const auto lv2 = korvi::test::readWav (applied), render = korvi::test::readWav (rendered);
            ASSERT_EQ (lv2.getNumChannels(), channels);
            ASSERT_EQ (lv2.getNumSamples(), programme.getNumSamples());
            ASSERT_EQ (render.getNumSamples(), programme.getNumSamples());
            for (int c = 0; c < channels; ++c)
            {
                for (int i = 0; i < kChainLatency; ++i)
                    ASSERT_EQ (lv2.getSample (c, i), 0.0f) << "sample " << i;
                for (int i = kChainLatency; i < lv2.getNumSamples(); ++i)
                    ASSERT_EQ (lv2.getSample (c, i), render.getSample (c, i - kChainLatency))
                        << "channel " << c << ", sample " << i;
            }
        }
    }
}

TEST (ControlPortLv2, OutputPortsReportTheLatencyAndMetersAndBypassPassesTheInputThrough)
{
    void* library = dlopen (
        juce::File (KORVI_CONTROLS_BUNDLE).getChildFile ("korvi-controls.so").getFullPathName().toRawUTF8(),
        RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto descriptorAt = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2_descriptor"));
    ASSERT_NE (descriptorAt, nullptr);
    const LV2_Descriptor* stereo = descriptorAt (0);
    ASSERT_NE (stereo, nullptr);
    EXPECT_STREQ (stereo->URI, "urn:pendlewicke:korvi:controls");
    EXPECT_STREQ (descriptorAt (1)->URI, "urn:pendlewicke:korvi:controls-mono");
    EXPECT_EQ (descriptorAt (2), nullptr);

    const LV2_Feature* const noFeatures[] = { nullptr };
    LV2_Handle plugin = stereo->instantiate (stereo, kRate, KORVI_CONTROLS_BUNDLE, noFeatures);
    ASSERT_NE (plugin, nullptr);
    constexpr int frames = 4096;
    auto programme = korvi::test::drumsAndBass (kRate, frames);
    juce::AudioBuffer<float> output (2, frames);
    float gain = 12.0f, enabled = 1.0f, outputs[4] {};
    stereo->connect_port (plugin, 0, &gain);
    stereo->connect_port (plugin, 1, &enabled);
    for (uint32_t port = 2; port < 6; ++port)
        stereo->connect_port (plugin, port, &outputs[port - 2]);
    for (uint32_t c = 0; c < 2; ++c)
    {
        stereo->connect_port (plugin, 6 + c, programme.getWritePointer ((int) c));
        stereo->connect_port (plugin, 8 + c, output.getWritePointer ((int) c));
    }
    stereo->activate (plugin);
    stereo->run (plugin, frames);
    EXPECT_EQ (outputs[0], (float) kChainLatency);
    EXPECT_GT (outputs[1], -20.0f) << "INPUT";
    EXPECT_GT (outputs[2], -20.0f) << "OUTPUT";
    EXPECT_LT (outputs[3], -1.0f) << "LIMITING";

    // Bypassed from the start of a new run: after the crossfade, the input delayed by the latency.
    enabled = 0.0f;
    stereo->activate (plugin);
    stereo->run (plugin, frames);
    const int afterFade = kChainLatency + (int) (0.02 * kRate);
    for (int i = afterFade; i < frames; ++i)
        ASSERT_EQ (output.getSample (0, i), programme.getSample (0, i - kChainLatency)) << "sample " << i;
    EXPECT_EQ (outputs[3], 0.0f) << "LIMITING while bypassed";

    stereo->deactivate (plugin);
    stereo->cleanup (plugin);
    dlclose (library);
}
