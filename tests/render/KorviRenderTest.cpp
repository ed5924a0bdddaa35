// korvi-render as its users run it: the built program on small files made here.
#include "ChainRenderer.h"
#include "LoudnessPlot.h"
#include "PluginProcessor.h"
#include "SoundFileWriter.h"
#include "TestProgrammes.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>

namespace
{
// Holds one run of the built program as `run` sees it. `exitCode` stays -1 unless the shell
// reports a normal exit, so a run killed by a signal never matches an expected 0, 1 or 2. `out`
// and `err` hold everything the program wrote to standard output and standard error.
struct ProgramRun
{
    int exitCode = -1;
    std::string out, err;
};

// Wraps the text in single quotes so the shell takes a path or argument with spaces or other
// special characters as one literal word.
std::string quoted (const std::string& text) { return "'" + text + "'"; }

std::string slurp (const juce::File& file) { return file.loadFileAsString().toStdString(); }

// The tool's own error lines (a debug build of JUCE may print a banner of its own on the same stream).
juce::StringArray errorLinesOf (const ProgramRun& run)
{
    juce::StringArray lines;
    // Splits all of standard error into lines and keeps only those carrying the tool's prefix, so
    // tests that require exactly one error line count the tool's messages and nothing else.
    for (const auto& line : juce::StringArray::fromLines (juce::String (run.err)))
        if (line.startsWith ("korvi-render: "))
            lines.add (line);
    return lines;
}

// A fresh folder per test, removed afterwards.
class KorviRender : public ::testing::Test
{
protected:
    // Gives each test a directory of its own with a fresh name, so tests never see one another's
    // inputs, outputs or leftovers.
    void SetUp() override
    {
        // `createTempFile` only picks an unused name in the system's temporary folder; the next
        // line turns that name into a directory.
        folder = juce::File::createTempFile ("korvi-render-test");
        folder.createDirectory();
    }
    // Removes the folder with everything in it, including links and output subfolders the tests
    // create. GoogleTest calls `TearDown` even after an `ASSERT` has ended the test body.
    void TearDown() override { folder.deleteRecursively(); }

    // Only builds the path; the file or folder is created by whatever is written there later.
    juce::File file (const char* name) const { return folder.getChildFile (name); }

    // Runs the built program through the shell with every argument quoted. Standard output and
    // standard error are redirected to two capture files, read back into the result and deleted,
    // so each call starts with empty captures.
    ProgramRun run (const std::vector<std::string>& arguments) const
    {
        std::string command = quoted (KORVI_RENDER_PROGRAM);
        for (const auto& argument : arguments)
            command += " " + quoted (argument);
        // The capture files sit beside the folder rather than inside it, so `listing()` and the
        // leftover checks never count them as something the program left behind.
        const auto out = folder.getSiblingFile (folder.getFileName() + ".out"),
                   err = folder.getSiblingFile (folder.getFileName() + ".err");
        command += " > " + quoted (out.getFullPathName().toStdString()) + " 2> "
            + quoted (err.getFullPathName().toStdString());
        ProgramRun result;
        // `std::system` returns a wait status rather than an exit code. `WIFEXITED`/`WEXITSTATUS`
        // pull the code out, and -1 stands for any other end, such as death by a signal.
        const int status = std::system (command.c_str());
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        result.out = slurp (out);
        result.err = slurp (err);
        out.deleteFile();
        err.deleteFile();
        return result;
    }

    // The folder's files, so a test can tell that nothing was left behind.
    juce::StringArray listing() const
    {
        // Lists regular files only, at the top level, without following symbolic links. The names
        // are sorted case-sensitively (`sort (false)`), so two listings of the same folder compare
        // equal whatever order the filesystem returns.
        juce::StringArray names;
        for (const auto& entry :
             folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            names.add (entry.getFileName());
        names.sort (false);
        return names;
    }

    // Set by `SetUp` for each test; every input, output and subfolder a test makes lives beneath
    // it.
    juce::File folder;
};

// Writes a JUCE buffer as a sound file through libsndfile. `format` combines a container flag and
// a sample-type flag, and libsndfile converts the float samples to that type. If the file cannot
// be opened, the assertion ends this helper before anything is written.
void writeFile (const juce::File& path, const juce::AudioBuffer<float>& audio, int sampleRate, int format)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = audio.getNumChannels();
    info.format = format;
    SNDFILE* sf = sf_open (path.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
    // libsndfile wants frames interleaved: channel c of frame i sits at i × channels + c. For
    // stereo, frame 3's right sample goes to index 7.
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * (size_t) info.channels);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < info.channels; ++c)
            interleaved[(size_t) (i * info.channels + c)] = audio.getSample (c, i);
    // The count is in frames, not samples; each frame holds one sample per channel.
    sf_writef_float (sf, interleaved.data(), audio.getNumSamples());
    sf_close (sf);
}

// What `readFile` gives back. For a file libsndfile cannot open, `audio` stays empty and `format`
// and `sampleRate` stay 0, so comparisons against them fail instead of reading garbage.
struct ReadBack
{
    juce::AudioBuffer<float> audio;
    int format = 0;
    int sampleRate = 0;
};

// Reads a whole file as floats and undoes the interleaving into one JUCE channel per file channel.
// It also records the container and sample-type flags, which tests compare with what was written.
ReadBack readFile (const juce::File& path)
{
    ReadBack result;
    SF_INFO info {};
    SNDFILE* sf = sf_open (path.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sf == nullptr)
        return result;
    // One float per channel per frame; libsndfile reports the length in frames.
    std::vector<float> interleaved ((size_t) info.frames * (size_t) info.channels);
    sf_readf_float (sf, interleaved.data(), info.frames);
    sf_close (sf);
    result.audio.setSize (info.channels, (int) info.frames);
    for (int i = 0; i < (int) info.frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            result.audio.setSample (c, i, interleaved[(size_t) (i * info.channels + c)]);
    result.format = info.format;
    result.sampleRate = info.samplerate;
    return result;
}

double integratedLoudness (const juce::AudioBuffer<float>& audio, double rate, double* truePeakDb = nullptr)
{
    ebur128_state* state = ebur128_init ((unsigned) audio.getNumChannels(), (unsigned long) rate,
                                         EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * (size_t) audio.getNumChannels());
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            interleaved[(size_t) (i * audio.getNumChannels() + c)] = audio.getSample (c, i);
    ebur128_add_frames_float (state, interleaved.data(), (size_t) audio.getNumSamples());
    // `peak` starts at 0, so for silence the logarithm below gives minus infinity rather than a
    // finite number.
    double loudness = 0.0, peak = 0.0;
    ebur128_loudness_global (state, &loudness);
    if (truePeakDb != nullptr)
    {
        for (unsigned c = 0; c < (unsigned) audio.getNumChannels(); ++c)
        {
            double value = 0.0;
            ebur128_true_peak (state, c, &value);
            peak = std::max (peak, value);
        }
        *truePeakDb = 20.0 * std::log10 (peak);
    }
    // Frees the measuring state; it is created and destroyed on every call, so no measurement
    // carries over into the next.
    ebur128_destroy (&state);
    return loudness;
}

// The shared test programme at 48 kHz, scaled to a quarter (about -12 dB). This leaves room for
// the positive gains and loudness targets the tests ask for before the ceiling is reached.
juce::AudioBuffer<float> quietProgramme (int samples)
{
    auto programme = korvi::test::drumsAndBass (48000.0, samples);
    programme.applyGain (0.25f);
    return programme;
}
} // namespace

// An impulse comes out at the index it went in at, and the file keeps its length, format and depth.
TEST_F (KorviRender, OutputIsAlignedWithTheInputAndKeepsItsFormat)
{
    // One format case: the input's name and the output name the tool picks when no `-o` is given,
    // the format written, the format expected back (AIFF input comes out as WAV), and extra
    // arguments, such as `--bits 16`, that change the depth.
    struct Row
    {
        const char* name;
        const char* output;
        int format;
        int expectedFormat;
        std::vector<std::string> extra;
    };
    const Row rows[] = {
        { "in.wav", "in-korvi.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {} },
        { "in.flac", "in-korvi.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {} },
        { "float.wav", "float-korvi.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {} },
        { "to16.wav", "to16-korvi.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_PCM_16, { "--bits", "16" } },
        { "music.aiff", "music-korvi.wav", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, SF_FORMAT_WAV | SF_FORMAT_PCM_24, {} },
    };
    // A single sample of 0.5 on both channels at frame 1234 of 10000; any delay left in the output
    // moves the loudest sample away from 1234.
    const int length = 10000, impulseAt = 1234;
    auto impulse = korvi::test::makeBuffer (2, length, [] (int, int i) { return i == impulseAt ? 0.5f : 0.0f; });
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        writeFile (file (row.name), impulse, 48000, row.format);
        // No `-o`, so the tool names and places the output itself, which is checked against the
        // row's `output` column.
        std::vector<std::string> arguments { "--gain", "0", "--quiet", file (row.name).getFullPathName().toStdString() };
        arguments.insert (arguments.end(), row.extra.begin(), row.extra.end());
        const auto result = run (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto output = readFile (file (row.output));
        EXPECT_EQ (output.format, row.expectedFormat);
        EXPECT_EQ (output.sampleRate, 48000);
        ASSERT_EQ (output.audio.getNumSamples(), length);
        // Finds the loudest sample of the left channel. The strict comparison keeps the earliest
        // index on ties, so a smeared impulse still points at its start.
        int loudest = 0;
        for (int i = 0; i < length; ++i)
            if (std::abs (output.audio.getSample (0, i)) > std::abs (output.audio.getSample (0, loudest)))
                loudest = i;
        EXPECT_EQ (loudest, impulseAt);
    }
}

// The tool's output is the processor's own, sample for sample, with the latency taken off the front.
TEST_F (KorviRender, GainRendersExactlyWhatTheProcessorDoes)
{
    // One second of the quiet programme is rendered by the tool at 7.5 dB, then pushed through an
    // in-process processor with the same gain, and the two results are compared.
    const int length = 48000;
    const auto programme = quietProgramme (length);
    writeFile (file ("programme.wav"), programme, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const auto result = run ({ "--gain", "7.5", "--quiet", "-o", file ("out.wav").getFullPathName().toStdString(),
                               file ("programme.wav").getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto output = readFile (file ("out.wav"));

    KorviAudioProcessor processor;
    // The block size matches the `{ 333 }` blocks fed below; 333 divides neither 48000 nor the
    // usual powers of two, so blocks land at uneven offsets.
    processor.prepareToPlay (48000.0, 333);
    auto* gain = processor.parameters.getParameter ("GAIN");
    // `setValueNotifyingHost` takes the parameter's normalised 0 to 1 value, so the 7.5 dB is
    // mapped into that range first.
    gain->setValueNotifyingHost (gain->convertTo0to1 (7.5f));
    // Read after `prepareToPlay` and the gain change, so it is the latency of the processor as it
    // will actually run.
    const int latency = processor.getLatencySamples();
    // The stream is `latency` frames longer than the programme, with zeros at the end. This
    // flushes the delayed last `latency` output frames through the processor so that all `length`
    // of them can be compared.
    juce::AudioBuffer<float> stream (2, length + latency);
    stream.clear();
    for (int c = 0; c < 2; ++c)
        stream.copyFrom (c, 0, programme, c, 0, length);
    juce::MidiBuffer midi;
    korvi::test::processInBlocks (stream, { 333 },
                                  [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });

    ASSERT_EQ (output.audio.getNumSamples(), length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (output.audio.getSample (c, i), stream.getSample (c, i + latency)) << "sample " << i;
}

// A six-second programme is rendered to -11 LUFS with a JSON report. The written file is then
// measured by libebur128, and every figure in the report must agree with that measurement within
// 0.006, a little above the report's rounding to hundredths.
TEST_F (KorviRender, TargetLoudnessIsReachedAndTheReportAgreesWithLibebur128)
{
    const auto programme = quietProgramme (6 * 48000);
    writeFile (file ("programme.wav"), programme, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const auto result = run ({ "--target-lufs", "-11", "--json", "--bits", "32f", "-o",
                               file ("loud.wav").getFullPathName().toStdString(),
                               file ("programme.wav").getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto output = readFile (file ("loud.wav"));
    double truePeak = 0.0;
    const double reached = integratedLoudness (output.audio, 48000.0, &truePeak);
    EXPECT_NEAR (reached, -11.0, 0.1);

    // The JSON output is an array of per-file reports; with one input, element 0 is its report.
    const auto report = juce::JSON::parse (juce::String (result.out))[0];
    ASSERT_TRUE (report.isObject()) << result.out;
    EXPECT_TRUE ((bool) report["target_reached"]);
    EXPECT_NEAR ((double) report["output"]["integrated_lufs"], reached, 0.006);
    EXPECT_NEAR ((double) report["output"]["true_peak_dbtp"], truePeak, 0.006);
    EXPECT_NEAR ((double) report["input"]["integrated_lufs"], integratedLoudness (programme, 48000.0), 0.006);
    // Sample peak over all channels, from JUCE's `getMagnitude`, converted to dBFS the same way as
    // the true peak above.
    EXPECT_NEAR ((double) report["output"]["sample_peak_dbfs"],
                 20.0 * std::log10 (output.audio.getMagnitude (0, output.audio.getNumSamples())), 0.006);
    EXPECT_GT ((double) report["gain_db"], 0.0);
    // A negative figure here shows the limiter acted at the chosen gain, as reaching -11 LUFS from
    // the quiet programme requires.
    EXPECT_LT ((double) report["deepest_limiting_db"], 0.0);

    // Far beyond what 24 dB can give: the nearest is rendered and the report says so.
    const auto unreachable = run ({ "--target-lufs", "-1", "--force", "-o",
                                    file ("loud.wav").getFullPathName().toStdString(),
                                    file ("programme.wav").getFullPathName().toStdString() });
    // `--force` is needed because `loud.wav` was written by the first run. An unreachable target
    // still exits 0, and the plain-text report (no `--json`) names the outcome and the full 24 dB
    // gain.
    EXPECT_EQ (unreachable.exitCode, 0) << unreachable.err;
    EXPECT_NE (unreachable.out.find ("not reached"), std::string::npos) << unreachable.out;
    EXPECT_NE (unreachable.out.find ("gain 24.0 dB"), std::string::npos) << unreachable.out;
}

// Each bad case: one clear line, a non-zero exit, and nothing left in the folder but what was there.
TEST_F (KorviRender, BadInputGetsAClearErrorAndLeavesNoFileBehind)
{
    const auto programme = quietProgramme (4800);
    writeFile (file ("good.wav"), programme, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeFile (file ("existing.wav"), programme, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // 4000 Hz lies below the 8000 Hz lower limit quoted in the expected message.
    writeFile (file ("lowrate.wav"), programme, 4000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    juce::AudioBuffer<float> three (3, 4800);
    three.clear();
    writeFile (file ("three.wav"), three, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    file ("garbage.wav").replaceWithText ("this is not audio at all");
    // A plain file named like a folder, so `blocker/out.wav` cannot be created because its parent
    // is not a directory.
    file ("blocker").replaceWithText ("a file where a folder should be");

    auto path = [this] (const char* name) { return file (name).getFullPathName().toStdString(); };
    struct Row
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    // Exit code 1 marks problems with a file or an output, and 2 marks a bad command line (no gain
    // mode, gain outside 0 to 24). `message` is a fragment that the single error line must
    // contain.
    const Row rows[] = {
        { "unreadable", { "--gain", "3", path ("garbage.wav") }, 1, "cannot read" },
        { "missing", { "--gain", "3", path ("nowhere.wav") }, 1, "cannot read" },
        { "three channels", { "--gain", "3", path ("three.wav") }, 1, "Korvi takes mono or stereo" },
        { "sample rate", { "--gain", "3", path ("lowrate.wav") }, 1, "outside the 8000 to 384000 Hz" },
        { "overwrite input",
          { "--gain", "3", "--force", "-o", path ("good.wav"), path ("good.wav") },
          1,
          "would overwrite the input" },
        { "existing output", { "--gain", "3", "-o", path ("existing.wav"), path ("good.wav") }, 1, "use --force" },
        { "unwritable", { "--gain", "3", "-o", path ("blocker") + "/out.wav", path ("good.wav") }, 1, "cannot write" },
        { "wrong extension", { "--gain", "3", "-o", path ("out.mp3"), path ("good.wav") }, 1, "can write .wav or .flac" },
        { "float FLAC",
          { "--gain", "3", "--bits", "32f", "-o", path ("out.flac"), path ("good.wav") },
          1,
          "FLAC cannot hold" },
        { "no gain", { path ("good.wav") }, 2, "give either --gain or --target-lufs" },
        { "gain out of range", { "--gain", "30", path ("good.wav") }, 2, "from 0 to 24" },
    };
    // Snapshot taken once, after all inputs are written; after every row the folder must list
    // exactly these names, so no output or temporary file survives a refusal.
    const auto before = listing();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto result = run (row.arguments);
        EXPECT_EQ (result.exitCode, row.exitCode);
        const auto errorLines = errorLinesOf (result);
        ASSERT_EQ (errorLines.size(), 1) << result.err;
        EXPECT_TRUE (errorLines[0].contains (row.message)) << result.err;
        EXPECT_EQ (listing(), before);
    }
}

// Files whose loudness cannot be measured: a loudness target fails them with one plain line and no output, a
// fixed gain renders them and says why the loudness is missing. Faulty samples are rendered as silence, counted,
// and kept out of the input's figures.
TEST_F (KorviRender, FilesThatCannotBeMeasuredAreToldPlainly)
{
    // Builds inputs that integrated loudness cannot use (no frames, one frame, 0.3 s, silence) and
    // one with faulty samples. Each is run once with a -14 LUFS target and once with a 6 dB gain.
    auto programme = quietProgramme (2 * 48000);
    auto faulty = programme;
    const float faults[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 3.0e9f };
    // Forty faults at frames 1000, 1997, … 39883, alternating left and right, cycling through NaN,
    // +inf, -inf and 3.0e9, so each kind appears ten times. 3.0e9 is finite but still expected to
    // be counted with the others.
    for (int i = 0; i < 40; ++i)
        faulty.setSample (i % 2, 1000 + 997 * i, faults[i % 4]);
    juce::AudioBuffer<float> silence (2, 2 * 48000);
    silence.clear();
    writeFile (file ("empty.wav"), juce::AudioBuffer<float> (2, 0), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // A one-frame buffer built over the programme's own channel pointers.
    writeFile (file ("one.wav"), juce::AudioBuffer<float> (programme.getArrayOfWritePointers(), 2, 1), 48000,
               SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // 14400 frames at 48 kHz is 0.3 s, as the expected message says, below the 0.4 s that
    // integrated loudness needs.
    writeFile (file ("short.wav"), juce::AudioBuffer<float> (programme.getArrayOfWritePointers(), 2, 14400), 48000,
               SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeFile (file ("silent.wav"), silence, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeFile (file ("faulty.wav"), faulty, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    struct Row
    {
        const char* input;
        bool target;
        int exitCode;
        const char* message; // on standard error for a failure, in the report otherwise
    };
    const Row rows[] = {
        { "empty.wav", true, 1, "too short for a loudness target: 0.000 s of audio" },
        { "one.wav", true, 1, "too short for a loudness target: 0.000 s of audio" },
        { "short.wav", true, 1, "too short for a loudness target: 0.300 s of audio, and integrated loudness needs 0.4 s" },
        { "silent.wav", true, 1, "silent: no gain reaches a loudness" },
        { "faulty.wav", true, 0, "40 samples were NaN, infinite or out of range and were treated as silence" },
        { "empty.wav", false, 0, "loudness cannot be measured: shorter than the 0.4 s integrated loudness needs" },
        { "one.wav", false, 0, "loudness cannot be measured: shorter than the 0.4 s integrated loudness needs" },
        { "short.wav", false, 0, "loudness cannot be measured: shorter than the 0.4 s integrated loudness needs" },
        { "silent.wav", false, 0, "loudness cannot be measured: silent: nothing above the -70 LUFS gate" },
        { "faulty.wav", false, 0, "40 samples were NaN, infinite or out of range and were treated as silence" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.input) + (row.target ? " with a target" : " with a gain"));
        const auto output = folder.getChildFile ("out.wav");
        output.deleteFile();
        std::vector<std::string> arguments { "--quiet", "--force", "-o", output.getFullPathName().toStdString(),
                                             file (row.input).getFullPathName().toStdString() };
        // Puts the mode first: `--target-lufs -14` or `--gain 6`. The resulting order is [mode,
        // value, `--quiet`, `--force`, `-o`, output, input], which the `erase` below relies on.
        arguments.insert (arguments.begin(), { row.target ? "--target-lufs" : "--gain", row.target ? "-14" : "6" });
        const auto text = run (arguments);
        EXPECT_EQ (text.exitCode, row.exitCode) << text.err;
        // An output file must exist exactly when the run succeeded, so a failed target run leaves
        // no partial render under the final name.
        EXPECT_EQ (output.existsAsFile(), row.exitCode == 0);
        if (row.exitCode != 0)
        {
            const auto errorLines = errorLinesOf (text);
            ASSERT_EQ (errorLines.size(), 1) << text.err;
            EXPECT_TRUE (errorLines[0].contains (row.message)) << text.err;
            // The `.*` pattern matches hidden names, where a temporary output would be; none may
            // remain after a failure.
            EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "a temporary file was left";
            continue;
        }
        arguments.erase (arguments.begin() + 2); // --quiet: the report is wanted now
        // Same render again, now printing the plain report; `--force` lets it replace the
        // `out.wav` written a moment ago.
        EXPECT_NE (run (arguments).out.find (row.message), std::string::npos);
        arguments.push_back ("--json");
        const auto report = juce::JSON::parse (juce::String (run (arguments).out))[0];
        ASSERT_TRUE (report.isObject());
        const bool faultyRow = juce::String (row.input) == "faulty.wav";
        EXPECT_EQ ((int) report["non_finite_samples"], faultyRow ? 40 : 0);
        // Only the gain runs of unmeasurable files carry this key. The faulty file is measurable,
        // and the only target row that succeeds is the faulty one.
        EXPECT_EQ (report.hasProperty ("loudness_unmeasurable"), ! faultyRow && ! row.target);
        if (faultyRow) // measured as the chain sees the input: the finite audio's peaks, not those of the faults
        {
            // The peak of the clean programme: faults count as silence, so the report's input peak
            // must match the audio without them. True peak may exceed sample peak, but here by
            // less than 1 dB.
            const double peak = 20.0 * std::log10 (programme.getMagnitude (0, programme.getNumSamples()));
            EXPECT_NEAR ((double) report["input"]["sample_peak_dbfs"], peak, 0.006);
            EXPECT_GE ((double) report["input"]["true_peak_dbtp"], peak - 0.006);
            EXPECT_LT ((double) report["input"]["true_peak_dbtp"], peak + 1.0);
        }
    }
}

// JSON figures come rounded: hundredths of a decibel, LU or LUFS, thousandths of a second.
TEST_F (KorviRender, JsonFiguresAreRounded)
{
    // 52321 frames at 48 kHz is 1.0900 s, so the duration rounded to thousandths prints as 1.09 or
    // 1.090, and the substring check below accepts either.
    writeFile (file ("in.wav"), quietProgramme (48000 + 4321), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto result = run ({ "--gain", "7.3", "--json", file ("in.wav").getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // Splits the JSON text at commas and newlines. Passing `"` as the quote character keeps a
    // comma inside a string from splitting it.
    const auto numbers = juce::StringArray::fromTokens (juce::String (result.out), ",\n", "\"");
    int checked = 0;
    for (const auto& entry : numbers)
    {
        const auto key = entry.upToFirstOccurrenceOf (":", false, false).trim().unquoted();
        const auto value = entry.fromFirstOccurrenceOf (":", false, false).trim();
        // Only plain numbers are checked; strings, booleans, objects and the opening lines of
        // nested objects fail this test and are skipped.
        if (! value.containsOnly ("-0123456789.") || value.isEmpty())
            continue;
        SCOPED_TRACE (entry.toStdString());
        // Digits after the decimal point. For example, "-11.03" has 2 and "1.09" has 2; only
        // `duration_s` may have 3.
        const int decimals = value.contains (".") ? value.fromFirstOccurrenceOf (".", false, false).length() : 0;
        EXPECT_LE (decimals, key == "duration_s" ? 3 : 2);
        ++checked;
    }
    // A floor on how many numeric fields were seen, so a report that lost most of its figures
    // cannot pass by having nothing to check.
    EXPECT_GE (checked, 12) << result.out;
    EXPECT_NE (result.out.find ("\"duration_s\": 1.09"), std::string::npos) << result.out;
}

// Three inputs rendered with two jobs into one output folder, the middle one not audio. The good
// ones are written under their own names (the FLAC stays FLAC), the bad one gets exactly one error
// line, and the exit code becomes 1.
TEST_F (KorviRender, OneBadFileDoesNotStopTheBatch)
{
    const auto programme = quietProgramme (4800);
    writeFile (file ("a.wav"), programme, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeFile (file ("c.flac"), programme, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    file ("b.wav").replaceWithText ("broken");
    const auto out = folder.getChildFile ("out");
    const auto result = run ({ "--gain", "6", "-j", "2", "-o", out.getFullPathName().toStdString(),
                               file ("a.wav").getFullPathName().toStdString(),
                               file ("b.wav").getFullPathName().toStdString(),
                               file ("c.flac").getFullPathName().toStdString() });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (out.getChildFile ("a.wav").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("c.flac").existsAsFile());
    EXPECT_FALSE (out.getChildFile ("b.wav").exists());
    EXPECT_EQ (errorLinesOf (result).size(), 1) << result.err;
    EXPECT_NE (result.out.find ("a.wav"), std::string::npos);
    EXPECT_NE (result.out.find ("c.flac"), std::string::npos);
}

// On a terminal a progress bar runs on standard error; in a pipe or with --quiet there is none.
TEST_F (KorviRender, ShowsProgressOnATerminalOnly)
{
    // Renders once in a pseudo-terminal, where a progress bar should appear, and once with
    // standard error captured to a file, where none may appear.
    writeFile (file ("song.wav"), quietProgramme (48000), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto terminal = file ("terminal.txt");
    const std::string inner = quoted (KORVI_RENDER_PROGRAM) + " --gain 3 -o "
        + quoted (file ("a.wav").getFullPathName().toStdString()) + " "
        + quoted (file ("song.wav").getFullPathName().toStdString()) + " > /dev/null";
    // script(1) gives the program a pseudo-terminal and copies what it shows there.
    const std::string command = "script -qec " + quoted (inner) + " /dev/null > "
        + quoted (terminal.getFullPathName().toStdString());
    // `inner` sends standard output to `/dev/null`, so what `script` copies into `terminal.txt` is
    // what the program wrote to standard error on the terminal.
    ASSERT_EQ (std::system (command.c_str()), 0);
    const auto shown = terminal.loadFileAsString();
    // The bar's text: files done out of files total and the current file's name.
    EXPECT_TRUE (shown.contains ("] 1/1 files  song.wav")) << shown;
    EXPECT_TRUE (shown.contains ("##############################")) << shown;

    const auto piped = run ({ "--gain", "3", "-o", file ("b.wav").getFullPathName().toStdString(),
                              file ("song.wav").getFullPathName().toStdString() });
    EXPECT_EQ (piped.exitCode, 0);
    // Standard error here is a file, not a terminal, so not even the bar's "files" counter may be
    // printed.
    EXPECT_EQ (piped.err.find ("files"), std::string::npos) << piped.err;
}

// Batches that would destroy an input are refused before anything is touched, --force or not: an output that is
// another input of the batch (by name, in a folder, through a symbolic or a hard link), and two inputs with one
// output.
TEST_F (KorviRender, RefusesABatchThatWouldOverwriteAnInput)
{
    // Sets up every case of an output landing on an input: a name the default naming would
    // produce, files in subfolders with the same name, a symbolic link and a hard link to `a.wav`.
    const auto programme = quietProgramme (4800);
    for (const char* name : { "a.wav", "a-korvi.wav", "x.wav", "one/x.wav", "two/x.wav", "out/x.wav" })
    {
        file (name).getParentDirectory().createDirectory();
        writeFile (file (name), programme, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    }
    // `soft.wav` is a symbolic link and `hard.wav` a second name for the same inode; writing to
    // either would change `a.wav`'s data.
    ASSERT_EQ (symlink (file ("a.wav").getFullPathName().toRawUTF8(), file ("soft.wav").getFullPathName().toRawUTF8()),
               0);
    ASSERT_EQ (link (file ("a.wav").getFullPathName().toRawUTF8(), file ("hard.wav").getFullPathName().toRawUTF8()), 0);

    auto path = [this] (const char* name) { return file (name).getFullPathName().toStdString(); };
    struct Row
    {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    // First row: without `-o`, `a.wav`'s default output is `a-korvi.wav`, the second input. Second
    // row: `out/x.wav` is both `x.wav`'s output in `out` and an input. Last row: `one/x.wav` and
    // `two/x.wav` both map to `out/x.wav`.
    const Row rows[] = {
        { "output is the next input", { path ("a.wav"), path ("a-korvi.wav") }, "would overwrite the input" },
        { "folder holds an input", { "-o", path ("out"), path ("x.wav"), path ("out/x.wav") }, "would overwrite the input" },
        { "symbolic link", { "-o", path ("soft.wav"), path ("a.wav") }, "would overwrite the input" },
        { "hard link", { "-o", path ("hard.wav"), path ("a.wav") }, "would overwrite the input" },
        { "another spelling of the input", { "-o", path ("one/../a.wav"), path ("a.wav") }, "would overwrite the input" },
        { "one output for two", { "-o", path ("out"), path ("one/x.wav"), path ("two/x.wav") }, "would both be written to" },
    };
    // Every file's bytes, searched recursively and keyed by full path. Comparing whole maps
    // catches both changed contents and added or removed files.
    std::map<juce::String, juce::MemoryBlock> before;
    for (const auto& entry : folder.findChildFiles (juce::File::findFiles, true))
        entry.loadFileAsData (before[entry.getFullPathName()]);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // `--force` is always passed, so each refusal must come from the input checks and not from
        // the existing-output rule.
        std::vector<std::string> arguments { "--gain", "3", "--force" };
        arguments.insert (arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = run (arguments);
        EXPECT_EQ (result.exitCode, 1);
        const auto errorLines = errorLinesOf (result);
        ASSERT_EQ (errorLines.size(), 1) << result.err;
        EXPECT_TRUE (errorLines[0].contains (row.message)) << result.err;
        std::map<juce::String, juce::MemoryBlock> after;
        for (const auto& entry : folder.findChildFiles (juce::File::findFiles, true))
            entry.loadFileAsData (after[entry.getFullPathName()]);
        EXPECT_TRUE (after == before);
    }
}

// A replaced file keeps its permission bits; a file written anew gets the usual ones.
TEST_F (KorviRender, ReplacedOutputKeepsItsPermissions)
{
    writeFile (file ("in.wav"), quietProgramme (4800), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    file ("out.wav").replaceWithText ("an older render");
    // 0640 differs from the usual mode a new file gets, so keeping it shows up plainly.
    ASSERT_EQ (chmod (file ("out.wav").getFullPathName().toRawUTF8(), 0640), 0);
    const auto result = run ({ "--gain", "3", "--force", "-o", file ("out.wav").getFullPathName().toStdString(),
                               file ("in.wav").getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    struct stat written
    {
    };
    ASSERT_EQ (stat (file ("out.wav").getFullPathName().toRawUTF8(), &written), 0);
    // Masks with 07777 to keep only permission, setuid, setgid and sticky bits, dropping the
    // file-type bits in `st_mode`.
    EXPECT_EQ (written.st_mode & 07777, 0640u);
    EXPECT_EQ (readFile (file ("out.wav")).audio.getNumSamples(), 4800);
}

// 16-bit output is dithered: a sine at -80 dBFS, a few steps of the last bit high, keeps no harmonics above the
// noise floor, where rounding alone leaves them plain. The noise is the same on every run, and --no-dither
// rounds the float render to the nearest step.
TEST_F (KorviRender, SixteenBitOutputIsDitheredTheSameOnEveryRun)
{
    // Two seconds of a 1 kHz mono sine at 0.0001, about -80 dBFS. That is roughly 3.3 steps of a
    // 16-bit sample (0.0001 × 32768), so quantising it to 16 bits is plainly audible as harmonics
    // unless dithered.
    const int length = 48000 * 2;
    const double frequency = 1000.0;
    const auto sine = korvi::test::makeBuffer (1, length, [&] (int, int i) {
        return (float) (0.0001 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / 48000.0));
    });
    writeFile (file ("quiet.wav"), sine, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const auto input = file ("quiet.wav").getFullPathName().toStdString();
    // Renders the quiet sine at 0 dB gain to a named output, with extra arguments appended, and
    // reads the audio back.
    auto render = [&] (const char* output, std::vector<std::string> extra) {
        std::vector<std::string> arguments { "--gain", "0", "-o", file (output).getFullPathName().toStdString(), input };
        arguments.insert (arguments.end(), extra.begin(), extra.end());
        const auto result = run (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return readFile (file (output)).audio;
    };
    // The dithered render is made twice, the second time with `--force` over the first file, and
    // the two files must match byte for byte.
    const auto dithered = render ("dithered.wav", { "--bits", "16" });
    juce::MemoryBlock first, second;
    file ("dithered.wav").loadFileAsData (first);
    render ("dithered.wav", { "--bits", "16", "--force" });
    file ("dithered.wav").loadFileAsData (second);
    EXPECT_TRUE (first == second);
    const auto rounded = render ("rounded.wav", { "--bits", "16", "--no-dither" });
    const auto exact = render ("float.wav", { "--bits", "32f" });
    ASSERT_EQ (dithered.getNumSamples(), length);

    // Each undithered sample must be the float render scaled to 16-bit steps, rounded by
    // `nearbyint`, and scaled back. For example, 3.4 steps becomes 3, i.e. 3/32768.
    for (int i = 0; i < length; ++i)
        ASSERT_EQ (rounded.getSample (0, i), std::nearbyint (exact.getSample (0, i) * 32768.0f) / 32768.0f)
            << "sample " << i << ": " << exact.getSample (0, i) * 32768.0f;

    // Amplitude at a frequency, by correlation over the second half (the chain has settled).
    auto amplitude = [&] (const juce::AudioBuffer<float>& audio, double hz) {
        double re = 0.0, im = 0.0;
        for (int i = length / 2; i < length; ++i)
        {
            const double phase = 2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0;
            re += audio.getSample (0, i) * std::cos (phase);
            im += audio.getSample (0, i) * std::sin (phase);
        }
        return 2.0 * std::hypot (re, im) / (length / 2);
    };
    // The largest of harmonics 2 to 9, that is 2 kHz to 9 kHz, all below the 24 kHz Nyquist limit.
    auto loudestHarmonic = [&] (const juce::AudioBuffer<float>& audio) {
        double loudest = 0.0;
        for (int harmonic = 2; harmonic <= 9; ++harmonic)
            loudest = std::max (loudest, amplitude (audio, frequency * harmonic));
        return loudest;
    };
    // Noise floor per bin: the same correlation at frequencies between the harmonics.
    double floor = 0.0;
    // Sixteen probe frequencies from 1370 to 9335 Hz in 531 Hz steps, none a multiple of 1000 Hz.
    // The largest correlation among them stands for the dithered file's noise per bin.
    for (int k = 0; k < 16; ++k)
        floor = std::max (floor, amplitude (dithered, 1370.0 + 531.0 * k));
    // Against the same floor: without dither the harmonics stand at least 4 times above it, with
    // dither below twice it, while the fundamental stays within 10 % of the float render.
    EXPECT_GT (loudestHarmonic (rounded), 4.0 * floor) << "rounding alone should leave harmonics";
    EXPECT_LT (loudestHarmonic (dithered), 2.0 * floor) << "dither should leave none above the floor";
    EXPECT_NEAR (amplitude (dithered, frequency), amplitude (exact, frequency), 0.1 * amplitude (exact, frequency));
}

// SIGINT or SIGTERM in the middle of a render leaves no temporary file behind.
TEST_F (KorviRender, InterruptedRunLeavesNoTemporaryFile)
{
    // Three minutes of audio, long enough for the signal to arrive while the render is still
    // running.
    writeFile (file ("long.wav"), quietProgramme (48000 * 180), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto before = listing();
    // Next to the folder rather than in it, so the snapshot of what the folder held at signal time
    // is not itself counted in `listing()`.
    const auto seen = folder.getSiblingFile (folder.getFileName() + ".seen");
    for (const char* signalName : { "INT", "TERM" })
    {
        SCOPED_TRACE (signalName);
        // The signal goes out once the temporary output is there (or after half a minute); what the folder held
        // then tells the test that a render was under way.
        const auto listFolder = "ls -A " + quoted (folder.getFullPathName().toStdString());
        // Starts the render in the background, then polls up to 300 times every 0.1 s for a name
        // beginning `.out`. Whatever the folder holds at that moment is saved to `seen`, the
        // signal goes to the background job (`$!`), and the shell waits for it to end.
        const std::string command = quoted (KORVI_RENDER_PROGRAM) + " --gain 3 --quiet -o "
            + quoted (file ("out.wav").getFullPathName().toStdString()) + " "
            + quoted (file ("long.wav").getFullPathName().toStdString()) + " & for i in $(seq 300); do " + listFolder
            + " | grep -q '^[.]out' && break; sleep 0.1; done; " + listFolder + " > "
            + quoted (seen.getFullPathName().toStdString()) + "; kill -" + signalName + " $!; wait $!";
        std::system (command.c_str());
        // Shows the signal came while the temporary output existed; otherwise the test would pass
        // without interrupting anything.
        EXPECT_TRUE (seen.loadFileAsString().contains (".out")) << "no render was under way: " << seen.loadFileAsString();
        // Neither the temporary file nor `out.wav` may remain; the folder must list exactly the
        // input again.
        EXPECT_EQ (listing(), before);
        for (const auto& entry : folder.findChildFiles (juce::File::findFiles, false, ".*"))
            ADD_FAILURE() << "left behind: " << entry.getFileName();
    }
    seen.deleteFile();
}

// A full disk, stood in for by a file-size limit (with SIGXFSZ ignored, so that writes fail with an error): the
// file that does not fit gets its error line and leaves nothing, the one that fits is written, and the exit code
// says a file failed.
TEST_F (KorviRender, FullDiskFailsThatFileAndTheBatchGoesOn)
{
    // Output sizes: `big.wav` renders to about 768 KB of 16-bit stereo and `small.wav` to about 19
    // KB. A limit of 200 blocks lies between them whether the shell counts blocks of 512 or 1024
    // bytes.
    writeFile (file ("big.wav"), quietProgramme (48000 * 4), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeFile (file ("small.wav"), quietProgramme (4800), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto out = folder.getChildFile ("out");
    // `trap "" XFSZ` makes the shell ignore the signal, and `exec` lets the program inherit that
    // and the size limit. `-j 1` renders the files one after the other.
    const std::string inner = "trap \"\" XFSZ; ulimit -f 200; exec " + quoted (KORVI_RENDER_PROGRAM)
        + " --gain 3 --plot --quiet -j 1 -o " + quoted (out.getFullPathName().toStdString()) + " "
        + quoted (file ("big.wav").getFullPathName().toStdString()) + " "
        + quoted (file ("small.wav").getFullPathName().toStdString()) + " 2> "
        + quoted (file ("err.txt").getFullPathName().toStdString());
    const int status = std::system (inner.c_str());
    EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, 1);
    const auto errors = file ("err.txt").loadFileAsString();
    file ("err.txt").deleteFile();
    EXPECT_TRUE (errors.contains ("big.wav: cannot write")) << errors;
    EXPECT_TRUE (out.getChildFile ("small.wav").existsAsFile());
    juce::StringArray written;
    for (const auto& entry : out.findChildFiles (juce::File::findFiles, false, "*"))
        written.add (entry.getFileName());
    written.sort (false);
    // The output folder must hold exactly the small file's render and its plot; the big file
    // leaves neither sound, plot nor temporary file.
    EXPECT_EQ (written, (juce::StringArray { "small.png", "small.wav" }));
}

#if KORVI_RELEASE_SUITE
// Out of memory, brought about by a limit on the address space (the sanitizers' builds cannot run under one):
// whatever the limit, a file either renders in full or fails with its own error line and leaves nothing, and
// the batch goes on; somewhere a 384 kHz file runs out while an 8 kHz one still renders.
TEST_F (KorviRender, OutOfMemoryFailsThatFileAndLeavesNothing)
{
    // The same 192000 frames at two rates, 0.5 s at 384 kHz and 24 s at 8 kHz, so any difference
    // in memory comes from the rate and not from the amount of audio.
    writeFile (file ("high.wav"), quietProgramme (4 * 48000), 384000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeFile (file ("low.wav"), quietProgramme (4 * 48000), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto out = folder.getChildFile ("out");
    bool highFailedAlone = false;
    // Address-space limits from 120 MB down to 16 MB in 4 MB steps, 27 runs; `ulimit -v` takes
    // kilobytes, hence × 1024.
    for (int megabytes = 120; megabytes >= 16; megabytes -= 4)
    {
        SCOPED_TRACE (megabytes);
        out.deleteRecursively();
        const std::string command = "ulimit -v " + std::to_string (megabytes * 1024) + "; exec "
            + quoted (KORVI_RENDER_PROGRAM) + " --gain 3 --quiet -j 1 -o " + quoted (out.getFullPathName().toStdString())
            + " " + quoted (file ("high.wav").getFullPathName().toStdString()) + " "
            + quoted (file ("low.wav").getFullPathName().toStdString()) + " 2> "
            + quoted (file ("err.txt").getFullPathName().toStdString());
        const int status = std::system (command.c_str());
        const int exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        const auto errors = file ("err.txt").loadFileAsString();
        file ("err.txt").deleteFile();
        // The shell's 127 means the program could not even start, so there is nothing to judge at
        // that limit.
        if (exitCode == 127) // too little even to load the program's libraries
            continue;
        ASSERT_TRUE (exitCode == 0 || exitCode == 1) << "exit " << exitCode << ": " << errors;
        for (const char* name : { "high.wav", "low.wav" })
        {
            // A file counts as failed when any line of standard error starts with its name and ":
            // ". It must then have no output and the error must say "out of memory"; otherwise it
            // must be complete.
            const bool failed = errors.contains (juce::String (name) + ": ");
            EXPECT_EQ (out.getChildFile (name).existsAsFile(), ! failed) << errors;
            if (failed)
            {
                EXPECT_TRUE (errors.contains (juce::String (name) + ": out of memory")) << errors;
            }
            else
            {
                EXPECT_EQ (readFile (out.getChildFile (name)).audio.getNumSamples(), 4 * 48000);
            }
        }
        EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "a temporary file was left";
        // Becomes true at any limit where the 384 kHz file ran out of memory and the 8 kHz one had
        // no error at all.
        highFailedAlone = highFailedAlone
            || (errors.contains ("high.wav: out of memory") && ! errors.contains ("low.wav: "));
    }
    EXPECT_TRUE (highFailedAlone);
}

// A render's memory does not grow with the file: twenty minutes of stereo take no more than 64 MB beyond what
// the program needs for one second.
TEST_F (KorviRender, MemoryStaysFlatOverALongFile)
{
    // Runs the program in a child and reads its peak resident memory from `wait4`. Linux reports
    // `ru_maxrss` in kilobytes, hence the × 1024.
    auto peakMemoryOfRender = [&] (const juce::File& input) {
        const pid_t child = fork();
        if (child == 0)
        {
            const auto output = folder.getChildFile ("out.wav").getFullPathName().toStdString();
            const auto in = input.getFullPathName().toStdString();
            execl (KORVI_RENDER_PROGRAM, KORVI_RENDER_PROGRAM, "--gain", "6", "--quiet", "--force", "-o",
                   output.c_str(), in.c_str(), (char*) nullptr);
            // Reached only if `execl` fails. `_exit` leaves at once, without running the test
            // process's exit handlers a second time in the child.
            _exit (127);
        }
        int status = 0;
        struct rusage usage
        {
        };
        wait4 (child, &status, 0, &usage);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        return (long) usage.ru_maxrss * 1024;
    };
    // The long file is written a minute at a time: the test holds no more of it than the program may.
    auto writeMinutes = [&] (const juce::File& path, int frames) {
        // Fields in libsndfile's order: frames, sample rate, channels, format, sections, seekable.
        SF_INFO info { 0, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0 };
        SNDFILE* sf = sf_open (path.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (sf, nullptr);
        const auto minute = quietProgramme (std::min (frames, 48000 * 60));
        std::vector<float> interleaved ((size_t) minute.getNumSamples() * 2);
        for (int i = 0; i < minute.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[(size_t) (2 * i + c)] = minute.getSample (c, i);
        for (int written = 0; written < frames; written += minute.getNumSamples())
            sf_writef_float (sf, interleaved.data(), std::min (minute.getNumSamples(), frames - written));
        sf_close (sf);
    };
    writeMinutes (file ("second.wav"), 48000);
    writeMinutes (file ("long.wav"), 48000 * 60 * 20);
    // One second of audio gives the program's fixed memory cost; the twenty-minute render may
    // exceed it by less than 64 MiB.
    const long baseline = peakMemoryOfRender (file ("second.wav"));
    const long peak = peakMemoryOfRender (file ("long.wav"));
    // Records both figures in GoogleTest's result output, so they can be read even when the test
    // passes.
    RecordProperty ("baselineBytes", std::to_string (baseline));
    RecordProperty ("peakBytes", std::to_string (peak));
    EXPECT_LT (peak, baseline + 64L * 1024 * 1024) << "baseline " << baseline << ", twenty minutes " << peak;
}
#endif

// WAV that may outgrow RIFF is written as RF64; when it stays small after all, it comes out as RIFF and reads
// back as written. (Writing more than 4 GiB would take too long for the suite.)
TEST_F (KorviRender, PossiblyHugeWavThatStaysSmallIsPlainRiff)
{
    const auto audio = quietProgramme (4800);
    // `open`, `write` and `commit` each return an empty string on success and an error message
    // otherwise. `commit` is called last, after all audio is written.
    SoundFileWriter writer;
    const auto path = file ("small.wav").getFullPathName().toStdString();
    // One billion frames × 2 channels × 4 bytes is 8 GB, beyond what a RIFF size field can hold,
    // so the writer has to allow for RF64.
    const std::int64_t claimedFrames = 1'000'000'000; // 8 GB as 32-bit float stereo
    ASSERT_EQ (writer.open (path, 48000.0, 2, claimedFrames, FileFormat::Wav, BitDepth::Float32, std::nullopt), "");
    ASSERT_EQ (writer.write (audio, 0, audio.getNumSamples()), "");
    ASSERT_EQ (writer.commit(), "");

    juce::MemoryBlock bytes;
    file ("small.wav").loadFileAsData (bytes);
    ASSERT_GT (bytes.getSize(), 12u);
    // A plain WAV starts with "RIFF" in bytes 0 to 3 and "WAVE" in bytes 8 to 11; an RF64 file
    // would start differently.
    EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), 4), "RIFF");
    EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()) + 8, 4), "WAVE");
    const auto back = readFile (file ("small.wav"));
    // Float in and float out, so every sample must come back exactly.
    ASSERT_EQ (back.audio.getNumSamples(), audio.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ (back.audio.getSample (c, i), audio.getSample (c, i));
}

// --album: three tracks at different levels get one and the same gain, which brings the loudness of all three
// together, measured here by libebur128 over the three outputs, to the target; the report gives it too.
TEST_F (KorviRender, AlbumGetsOneGainForItsLoudnessAsAWhole)
{
    // Three copies of the programme at a quarter, half and full level of the quiet programme. They
    // are rendered as one album to -12 LUFS in float, so nothing is lost to quantisation before
    // measuring.
    const float levels[] = { 0.25f, 0.5f, 1.0f };
    std::vector<std::string> arguments {
        "--target-lufs", "-12", "--album", "--json",
        "--bits",        "32f", "-o",      folder.getChildFile ("out").getFullPathName().toStdString()
    };
    for (int track = 0; track < 3; ++track)
    {
        auto audio = quietProgramme (48000 * 4);
        audio.applyGain (levels[track]);
        const auto name = "track" + std::to_string (track) + ".wav";
        writeFile (file (name.c_str()), audio, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        arguments.push_back (file (name.c_str()).getFullPathName().toStdString());
    }
    const auto result = run (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto reports = juce::JSON::parse (juce::String (result.out));
    ASSERT_EQ (reports.size(), 3) << result.out;

    std::vector<ebur128_state*> states;
    for (int track = 0; track < 3; ++track)
    {
        SCOPED_TRACE (track);
        // Every track's report must give the gain and album loudness of track 0, since one gain is
        // applied to all of them.
        EXPECT_EQ ((double) reports[track]["gain_db"], (double) reports[0]["gain_db"]);
        EXPECT_EQ ((double) reports[track]["album"]["output_lufs"], (double) reports[0]["album"]["output_lufs"]);
        const auto output = readFile (folder.getChildFile ("out/track" + juce::String (track) + ".wav"));
        ASSERT_EQ (output.audio.getNumSamples(), 48000 * 4);
        // One libebur128 state per output file. `ebur128_loudness_global_multiple` below gates the
        // blocks of all three together, giving the loudness of the three played as a whole.
        states.push_back (ebur128_init (2, 48000, EBUR128_MODE_I));
        std::vector<float> interleaved ((size_t) output.audio.getNumSamples() * 2);
        for (int i = 0; i < output.audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[(size_t) (2 * i + c)] = output.audio.getSample (c, i);
        ebur128_add_frames_float (states.back(), interleaved.data(), (size_t) output.audio.getNumSamples());
    }
    double albumLoudness = 0.0;
    ebur128_loudness_global_multiple (states.data(), states.size(), &albumLoudness);
    for (auto* state : states)
        ebur128_destroy (&state);
    EXPECT_NEAR (albumLoudness, -12.0, 0.1);
    EXPECT_NEAR ((double) reports[0]["album"]["output_lufs"], albumLoudness, 0.006);
    // With one gain for all, the quietest input (track 0) must still come out quieter than the
    // loudest (track 2).
    EXPECT_LT ((double) reports[0]["output"]["integrated_lufs"], (double) reports[2]["output"]["integrated_lufs"]);
}

// A track too short or too quiet to measure on its own is still part of the album: it takes the album's gain.
TEST_F (KorviRender, AlbumTracksThatCannotBeMeasuredAloneTakeTheAlbumsGain)
{
    // A three-second piece, 0.1 s of it as its own track (4800 frames, below 0.4 s), and one
    // second of silence. Only the first can be measured alone, yet all three must render without
    // error under the album's gain.
    auto music = quietProgramme (48000 * 3);
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    writeFile (file ("music.wav"), music, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeFile (file ("short.wav"), juce::AudioBuffer<float> (music.getArrayOfWritePointers(), 2, 4800), 48000,
               SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeFile (file ("silent.wav"), silence, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    std::vector<std::string> arguments { "--target-lufs", "-12", "--album", "--json", "-o",
                                         folder.getChildFile ("out").getFullPathName().toStdString() };
    for (const char* name : { "music.wav", "short.wav", "silent.wav" })
        arguments.push_back (file (name).getFullPathName().toStdString());
    const auto result = run (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto reports = juce::JSON::parse (juce::String (result.out));
    ASSERT_EQ (reports.size(), 3) << result.out;
    for (int track = 0; track < 3; ++track)
    {
        EXPECT_FALSE (reports[track].hasProperty ("error")) << result.out;
        EXPECT_EQ ((double) reports[track]["gain_db"], (double) reports[0]["gain_db"]);
    }
    // The gain comes from the music track, which is quiet enough that -12 LUFS needs a positive
    // gain.
    EXPECT_GT ((double) reports[0]["gain_db"], 0.0);
    EXPECT_NEAR ((double) reports[0]["album"]["output_lufs"], -12.0, 0.1);
    for (const char* name : { "music.wav", "short.wav", "silent.wav" })
        EXPECT_TRUE (folder.getChildFile ("out").getChildFile (name).existsAsFile()) << name;
}

// The README's recipe for spreading a batch over machines, run here with two local job slots: GNU parallel runs
// one korvi-render per file, jq merges the reports, and a second run with the same job log re-runs only the
// file that failed.
TEST_F (KorviRender, BatchSpreadByGnuParallelResumesOnlyTheFailedFile)
{
    folder.getChildFile ("in").createDirectory();
    for (const char* name : { "in/a.wav", "in/b.wav" })
        writeFile (file (name), quietProgramme (4800), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    file ("in/c.wav").replaceWithText ("not audio yet");

    // `--sshlogin 2/:` gives two job slots on the local machine. `{}` is the input path and `{/.}`
    // its name without folder or extension. The quoted `'>'` reaches `parallel`, which applies the
    // redirection itself in each job's shell. `--resume-failed` uses `jobs.log` to run again only
    // jobs that failed or never ran. `jq -s add` joins the per-file report arrays into one, and
    // `exit $status` passes on `parallel`'s exit code.
    const std::string recipe = "cd " + quoted (folder.getFullPathName().toStdString())
        + " && mkdir -p mastered reports"
          " && parallel --will-cite --sshlogin 2/: --joblog jobs.log --resume-failed "
        + quoted (KORVI_RENDER_PROGRAM)
        + " --gain 3 --json --quiet -o mastered/ {} '>' reports/{/.}.json ::: in/*.wav"
          "; status=$?; jq -s add reports/*.json > all.json; exit $status";
    auto merged = [this] { return juce::JSON::parse (file ("all.json")); };

    int status = std::system (recipe.c_str());
    // `parallel` exits with the number of failed jobs, here the one for `c.wav`, which is not
    // audio yet.
    EXPECT_EQ (WEXITSTATUS (status), 1); // parallel: one job failed
    const auto first = merged();
    ASSERT_EQ (first.size(), 3);
    int failed = 0;
    for (const auto& report : *first.getArray())
        failed += report.hasProperty ("error");
    EXPECT_EQ (failed, 1);
    // Kept to show below that the second run leaves files that already succeeded untouched.
    const auto firstRun = file ("mastered/a.wav").getLastModificationTime();

    writeFile (file ("in/c.wav"), quietProgramme (4800), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    status = std::system (recipe.c_str());
    EXPECT_EQ (WEXITSTATUS (status), 0);
    const auto second = merged();
    ASSERT_EQ (second.size(), 3);
    for (const auto& report : *second.getArray())
    {
        EXPECT_FALSE (report.hasProperty ("error")) << juce::JSON::toString (report);
        EXPECT_EQ ((double) report["gain_db"], 3.0);
    }
    EXPECT_TRUE (file ("mastered/c.wav").existsAsFile());
    EXPECT_EQ (file ("mastered/a.wav").getLastModificationTime(), firstRun); // not rendered again
}

// --plot: a 1200 x 500 PNG next to the output, with the target line, the input's and the output's short-term
// loudness (measured here by libebur128 from the files) and the ceiling where the axes put them.
TEST_F (KorviRender, PlotShowsTheLoudnessTheTargetAndTheCeilingWhereTheyAre)
{
    const int length = 48000 * 12;
    writeFile (file ("song.wav"), quietProgramme (length), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const auto result = run ({ "--target-lufs", "-12", "--plot", "--json", "--bits", "32f",
                               file ("song.wav").getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto report = juce::JSON::parse (juce::String (result.out))[0];
    // Without `-o` the plot is named after the output and placed next to it.
    const auto picture = juce::ImageFileFormat::loadFrom (file ("song-korvi.png"));
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), LoudnessPlot::kWidth);
    EXPECT_EQ (picture.getHeight(), LoudnessPlot::kHeight);
    ASSERT_EQ (picture.getWidth(), 1200);
    ASSERT_EQ (picture.getHeight(), 500);

    // The test rebuilds the plot's own axes from the file's length (12 s) and the report's deepest
    // limiting, so expected positions are computed the same way as the drawing.
    const auto layout = LoudnessPlot::Layout::of (length / 48000.0, (float) (double) report["deepest_limiting_db"]);
    // Whether a colour is drawn within a few pixels of a point.
    auto drawnNear = [&] (float x, float y, juce::Colour colour, int reach) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
            {
                const auto pixel = picture.getPixelAt ((int) std::lround (x) + dx, (int) std::lround (y) + dy);
                if (std::abs (pixel.getRed() - colour.getRed()) + std::abs (pixel.getGreen() - colour.getGreen())
                        + std::abs (pixel.getBlue() - colour.getBlue())
                    < 40)
                    return true;
            }
        return false;
    };
    // The 3 s loudness of a file up to a moment, by libebur128.
    auto shortTermAt = [&] (const juce::File& path, double seconds) {
        const auto audio = readFile (path).audio;
        ebur128_state* state = ebur128_init (2, 48000, EBUR128_MODE_S);
        const int frames = (int) (seconds * 48000.0);
        std::vector<float> interleaved ((size_t) frames * 2);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[(size_t) (2 * i + c)] = audio.getSample (c, i);
        ebur128_add_frames_float (state, interleaved.data(), (size_t) frames);
        double loudness = 0.0;
        ebur128_loudness_shortterm (state, &loudness);
        ebur128_destroy (&state);
        return (float) loudness;
    };

    int targetHits = 0;
    // The target line is probed at five moments, and four hits are enough, so one point where
    // another curve is drawn over the line does not fail the test.
    for (const double t : { 1.3, 4.1, 6.7, 9.4, 11.2 })
        targetHits += drawnNear (layout.xForSeconds (t), layout.yForLufs (-12.0f), LoudnessPlot::targetColour, 4);
    EXPECT_GE (targetHits, 4);
    for (const double t : { 4.2, 8.4 })
    {
        SCOPED_TRACE (t);
        const float x = layout.xForSeconds (t);
        EXPECT_TRUE (drawnNear (x, layout.yForLufs (shortTermAt (file ("song.wav"), t)), LoudnessPlot::inputColour, 3));
        EXPECT_TRUE (
            drawnNear (x, layout.yForLufs (shortTermAt (file ("song-korvi.wav"), t)), LoudnessPlot::outputColour, 3));
        // At -36 LUFS the output curve is absent, so a curve drawn in the wrong place cannot pass
        // by also being near the right one.
        EXPECT_FALSE (drawnNear (x, layout.yForLufs (-36.0f), LoudnessPlot::outputColour, 3));
    }
    // The ceiling line is checked once, midway through the file, at the level the layout gives for
    // the ceiling.
    EXPECT_TRUE (drawnNear (layout.xForSeconds (5.0), layout.yForDb (LoudnessPlot::kCeilingDbtp),
                            LoudnessPlot::ceilingColour, 4));
}
