// Korvi on a real JACK server: jackd with its dummy driver, started by the test under a name of its own and with
// a private home. korvi-jack (stereo and mono) and the standalone application (in a virtual display, and with no
// display at all) join it from their command lines, and so do the control-port LV2s in Debian's jalv, their gain
// set by control port. A client of the test's own plays a programme into Korvi and
// records what comes out; the recording equals korvi-render's render of the same programme at the same gain,
// sample for sample, aligned by where the sound begins (the player starts in whatever cycle it is told to).
// korvi-jack's ports report the chain's latency, and it ends cleanly on SIGTERM. Its man page describes every
// option its usage lists, as the standalone application's does.
#include "FloatWavFiles.h"
#include "TestProgrammes.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChainLatency = 691; // at 48 kHz: look-ahead, true-peak guard and low cut

// A program started with its output in a log file, which the test can stop with a signal.
struct Program
{
    pid_t pid = -1;

    Program (const std::vector<std::string>& arguments, const juce::File& log)
    {
        pid = fork();
        if (pid == 0)
        {
            setpgid (0, 0); // a group of its own, which stop() signals whole (xvfb-run's X server with it)
            const int fd = open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (fd, 1);
            dup2 (fd, 2);
            std::vector<char*> argv;
            for (const auto& argument : arguments)
                argv.push_back (const_cast<char*> (argument.c_str()));
            argv.push_back (nullptr);
            execvp (argv[0], argv.data());
            _exit (127);
        }
    }

    // Sends the signal and returns the exit status, or -1 if it did not end within ten seconds.
    int stop (int signal = SIGTERM)
    {
        if (pid <= 0)
            return -1;
        kill (-pid, signal);
        for (int waited = 0; waited < 1000; ++waited)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        kill (-pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
        return -1;
    }

    ~Program() { stop (SIGKILL); }
};

template <typename Condition>
bool waitFor (Condition condition, int seconds = 10)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

// The test's own client: once told to, plays the programme and records its inputs.
struct PlayerAndRecorder
{
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> play, record;
    const juce::AudioBuffer<float>& programme;
    juce::AudioBuffer<float> recording;
    std::atomic<bool> playing { false };
    std::atomic<int> played { 0 }, recorded { 0 };

    PlayerAndRecorder (const juce::AudioBuffer<float>& programmeToPlay, int framesToRecord)
        : programme (programmeToPlay), recording (programmeToPlay.getNumChannels(), framesToRecord)
    {
        recording.clear();
        waitFor ([this] { return (client = jack_client_open ("tester", JackNoStartServer, nullptr)) != nullptr; });
        if (client == nullptr)
            return;
        for (int c = 1; c <= programme.getNumChannels(); ++c)
        {
            play.push_back (jack_port_register (client, ("play_" + std::to_string (c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsOutput, 0));
            record.push_back (jack_port_register (client, ("rec_" + std::to_string (c)).c_str(),
                                                  JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        jack_set_process_callback (client, process, this);
        // Its ports add no latency of their own: without this, JACK would take every input to reach every
        // output, and Korvi's latency would go round the loop through this client twice.
        jack_set_latency_callback (
            client, [] (jack_latency_callback_mode_t, void*) {}, nullptr);
        jack_activate (client);
    }

    ~PlayerAndRecorder()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    static int process (jack_nframes_t frames, void* self)
    {
        auto& tester = *static_cast<PlayerAndRecorder*> (self);
        const int n = (int) frames;
        const int from = tester.played.load();
        const int toPlay = tester.playing ? std::clamp (tester.programme.getNumSamples() - from, 0, n) : 0;
        const int toRecord = tester.playing
            ? std::clamp (tester.recording.getNumSamples() - tester.recorded.load(), 0, n)
            : 0;
        for (size_t c = 0; c < tester.play.size(); ++c)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (tester.play[c], frames));
            std::fill (out, out + n, 0.0f);
            if (toPlay > 0)
                std::copy_n (tester.programme.getReadPointer ((int) c, from), toPlay, out);
            const auto* in = static_cast<const float*> (jack_port_get_buffer (tester.record[c], frames));
            std::copy_n (in, toRecord, tester.recording.getWritePointer ((int) c, tester.recorded.load()));
        }
        tester.played += toPlay;
        tester.recorded += toRecord;
        return 0;
    }
};

int firstSound (const juce::AudioBuffer<float>& audio)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (audio.getSample (c, i) != 0.0f)
                return i;
    return -1;
}
} // namespace

// A way of running Korvi on JACK, connected to the test's client at +12 dB.
struct JackHost
{
    enum Kind
    {
        korviJack,
        standalone,
        jalv // the control-port LV2; the test connects its ports, which jalv names by their symbols
    };

    const char* name;
    int channels;
    Kind kind;
    bool display;

    std::vector<std::string> command() const
    {
        if (kind == jalv)
        {
            // jalv ends when its standard input does: it gets one that stays open.
            const std::string uri = channels == 1 ? "urn:pendlewicke:korvi:controls-mono"
                                                  : "urn:pendlewicke:korvi:controls";
            return { "sh", "-c", "sleep 600 | exec jalv -x -n korvi -c gain=12 " + uri };
        }
        if (kind == standalone)
        {
            std::vector<std::string> line { KORVI_STANDALONE_PROGRAM, "--jack", "--jack-input", "tester",
                                            "--jack-output",          "tester", "--gain",       "12" };
            if (display)
                line.insert (line.begin(), { "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24" });
            return line;
        }
        std::vector<std::string> line { KORVI_JACK_PROGRAM, "--name", "korvi", "--gain", "12" };
        if (channels == 1)
            line.push_back ("--mono");
        for (int c = 1; c <= channels; ++c)
            line.insert (
                line.end(),
                { "--input", "tester:play_" + std::to_string (c), "--output", "tester:rec_" + std::to_string (c) });
        return line;
    }
};

void PrintTo (const JackHost& host, std::ostream* stream) { *stream << host.name; }

class KorviJack : public ::testing::TestWithParam<JackHost>
{
protected:
    juce::TemporaryFile work;
    juce::File folder;
    std::unique_ptr<Program> server;

    void SetUp() override
    {
        folder = work.getFile();
        ASSERT_TRUE (folder.createDirectory());
        // A server of the test's own: its name keeps it apart from any other on the machine. It runs in step
        // with its clients (--sync), so that a client late in a busy moment delays the cycle rather than missing
        // it, as a recording test needs.
        jack_set_error_function ([] (const char*) {}); // "not running yet", while it starts
        const auto name = "korvi-test-" + std::to_string (getpid());
        setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        server = std::make_unique<Program> (
            std::vector<std::string> { "jackd", "--no-realtime", "--sync", "-d", "dummy", "-r", "48000", "-p", "64" },
            folder.getChildFile ("jackd.log"));
    }

    void TearDown() override
    {
        if (server != nullptr)
        {
            EXPECT_EQ (server->stop(), 0) << folder.getChildFile ("jackd.log").loadFileAsString();
        }
        folder.deleteRecursively();
    }
};

TEST_P (KorviJack, RecordingEqualsTheRenderAtTheSameGain)
{
    const auto& host = GetParam();
    const int channels = host.channels;
    const int length = (int) kRate * 3;
    auto programme = korvi::test::drumsAndBass (kRate, length);
    programme.setSize (channels, length, true);
    korvi::test::writeFloatWav (folder.getChildFile ("programme.wav"), programme, kRate);

    PlayerAndRecorder tester (programme, length + (int) kRate);
    ASSERT_NE (tester.client, nullptr) << folder.getChildFile ("jackd.log").loadFileAsString();
    if (! host.display)
        unsetenv ("DISPLAY");
    setenv ("LV2_PATH", juce::File (KORVI_CONTROLS_BUNDLE).getParentDirectory().getFullPathName().toRawUTF8(), 1);
    Program korvi (host.command(), folder.getChildFile ("korvi.log"));
    const auto log = [&] { return folder.getChildFile ("korvi.log").loadFileAsString(); };
    // Korvi's ports: korvi:in_1 … (korvi:in and korvi:out for the mono LV2, named by their symbols).
    const auto korviPort = [&] (const char* direction, int c) {
        const bool bare = host.kind == JackHost::jalv && channels == 1;
        return std::string ("korvi:") + direction + (bare ? "" : "_" + std::to_string (c + 1));
    };
    if (host.kind == JackHost::jalv)
    {
        // jalv registers its ports before it activates its client, and JACK refuses connections to an inactive
        // client's ports: tried until they take.
        const auto connect = [&] (const std::string& from, const std::string& to) {
            return waitFor ([&] {
                const int error = jack_connect (tester.client, from.c_str(), to.c_str());
                return error == 0 || error == EEXIST;
            });
        };
        for (int c = 0; c < channels; ++c)
        {
            ASSERT_TRUE (connect (jack_port_name (tester.play[(size_t) c]), korviPort ("in", c))) << log();
            ASSERT_TRUE (connect (korviPort ("out", c), jack_port_name (tester.record[(size_t) c]))) << log();
        }
    }
    ASSERT_TRUE (waitFor ([&] {
        for (int c = 0; c < channels; ++c)
            if (! jack_port_connected (tester.play[(size_t) c]) || ! jack_port_connected (tester.record[(size_t) c]))
                return false;
        return true;
    })) << log();

    if (host.kind == JackHost::korviJack)
    {
        // What comes out of Korvi left the player the chain's latency earlier.
        jack_latency_range_t range {};
        EXPECT_TRUE (waitFor ([&] {
            jack_port_get_latency_range (jack_port_by_name (tester.client, korviPort ("out", 0).c_str()),
                                         JackCaptureLatency, &range);
            return range.min == (jack_nframes_t) kChainLatency && range.max == (jack_nframes_t) kChainLatency;
        })) << "latency "
            << range.min << " to " << range.max;
    }

    // The standalone application's device opens more than once before the audio runs through it: it says when.
    if (host.kind == JackHost::standalone)
    {
        ASSERT_TRUE (waitFor ([&] { return log().contains ("running on JACK"); })) << log();
    }
    tester.playing = true;
    ASSERT_TRUE (waitFor ([&] { return tester.recorded.load() == tester.recording.getNumSamples(); })) << log();
    const int exitStatus = korvi.stop();
    if (host.kind == JackHost::korviJack)
    {
        EXPECT_EQ (exitStatus, 0) << log();
        EXPECT_TRUE (log().contains ("latency " + juce::String (kChainLatency) + " samples")) << log();
    }

    juce::ChildProcess render;
    ASSERT_TRUE (render.start (juce::StringArray { KORVI_RENDER_PROGRAM, "--gain", "12", "--bits", "32f", "--quiet",
                                                   "-o", folder.getChildFile ("render.wav").getFullPathName(),
                                                   folder.getChildFile ("programme.wav").getFullPathName() }));
    const auto renderOutput = render.readAllProcessOutput();
    ASSERT_EQ (render.getExitCode(), 0u) << renderOutput;
    const auto rendered = korvi::test::readWav (folder.getChildFile ("render.wav"));
    ASSERT_EQ (rendered.getNumSamples(), length);
    ASSERT_EQ (rendered.getNumChannels(), channels);

    const int renderStart = firstSound (rendered), recordingStart = firstSound (tester.recording);
    ASSERT_GE (renderStart, 0);
    ASSERT_GE (recordingStart, 0);
    const int compared = length - renderStart;
    ASSERT_LE (recordingStart + compared, tester.recording.getNumSamples());
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < compared; ++i)
            ASSERT_EQ (tester.recording.getSample (c, recordingStart + i), rendered.getSample (c, renderStart + i))
                << "channel " << c << ", sample " << renderStart + i;
}

INSTANTIATE_TEST_SUITE_P (Hosts, KorviJack,
                          ::testing::Values (JackHost { "KorviJackStereo", 2, JackHost::korviJack, false },
                                             JackHost { "KorviJackMono", 1, JackHost::korviJack, false },
                                             JackHost { "StandaloneInAVirtualDisplay", 2, JackHost::standalone, true },
                                             JackHost { "StandaloneWithNoDisplay", 2, JackHost::standalone, false },
                                             JackHost { "JalvStereo", 2, JackHost::jalv, false },
                                             JackHost { "JalvMono", 1, JackHost::jalv, false }),
                          [] (const auto& test) { return std::string (test.param.name); });

// korvi-jack's and the standalone application's man pages against their own usage texts.
TEST (JackProgramsManPages, DescribeEveryOptionOfTheUsage)
{
    const std::pair<const char*, const char*> programs[] = { { KORVI_JACK_PROGRAM, KORVI_JACK_MAN_PAGE },
                                                             { KORVI_STANDALONE_PROGRAM, KORVI_STANDALONE_MAN_PAGE } };
    for (const auto& [program, manPage] : programs)
    {
        SCOPED_TRACE (program);
        juce::ChildProcess help;
        ASSERT_TRUE (help.start (juce::StringArray { program, "--help" }));
        const auto usage = help.readAllProcessOutput().toStdString();
        EXPECT_EQ (help.getExitCode(), 0u);
        // The man page as a reader sees it: troff's escaped minus signs as plain ones.
        const auto page = std::regex_replace (juce::File (manPage).loadFileAsString().toStdString(),
                                              std::regex (R"(\\-)"), "-");
        ASSERT_FALSE (page.empty());
        int options = 0;
        const std::regex option (R"(\n  (-[-a-z]+))");
        for (auto line = std::sregex_iterator (usage.begin(), usage.end(), option); line != std::sregex_iterator(); ++line)
        {
            ++options;
            EXPECT_TRUE (std::regex_search (page, std::regex ("\\.(B|BI|BR) " + line->str (1) + "\\b")))
                << line->str (1) << " is not described";
        }
        EXPECT_GE (options, 4);
    }
}
