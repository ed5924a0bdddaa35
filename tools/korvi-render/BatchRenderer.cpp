#include "BatchRenderer.h"

#include "AudioFile.h"
#include "ChainRenderer.h"
#include "DemoProgramme.h"
#include "GainSearch.h"

BatchRenderer::BatchRenderer (const RenderOptions& renderOptions) : options (renderOptions) {}

// Where the output goes: the named file, a file of the same name in the named folder, or NAME-korvi beside
// the input. WAV or FLAC: by the extension the user gave, else the input's own when it is one of the two.
std::string BatchRenderer::chooseDestination (const std::string& inputPath, bool inputIsFlac, Destination& destination)
{
    const juce::File input (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (inputPath)));
    const juce::String derivedExtension = inputIsFlac ? ".flac" : ".wav";
    juce::File output;
    if (options.output.empty())
        output = input.getSiblingFile (input.getFileNameWithoutExtension() + "-korvi" + derivedExtension);
    else
    {
        const auto named = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.output));
        const bool folder = options.inputs.size() > 1 || named.isDirectory();
        // Several workers may get here at once: whoever creates the folder, it only has to exist afterwards.
        if (folder && ! named.createDirectory().wasOk() && ! named.isDirectory())
            return "cannot create the output folder " + options.output;
        output = folder ? named.getChildFile (input.getFileNameWithoutExtension() + derivedExtension) : named;
    }

    const auto extension = output.getFileExtension().toLowerCase();
    if (extension != ".wav" && extension != ".flac")
        return "can write .wav or .flac files, not " + output.getFileName().toStdString();
    if (output == input)
        return "the output would overwrite the input";
    if (output.exists() && ! options.force)
        return output.getFullPathName().toStdString() + " exists; use --force to overwrite it";
    {
        const std::scoped_lock lock (claimedLock);
        if (! claimedOutputs.insert (output.getFullPathName().toStdString()).second)
            return "another input of this batch writes " + output.getFullPathName().toStdString();
    }
    destination = { output.getFullPathName().toStdString(), extension == ".flac" };
    return {};
}

FileReport BatchRenderer::renderFile (const std::string& inputPath)
{
    FileReport report;
    report.inputFile = inputPath;
    AudioFileContents contents;
    report.error = readAudioFile (inputPath, contents);
    if (! report.error.empty())
        return report;
    if (contents.sampleRate < kLowestSampleRate || contents.sampleRate > kHighestSampleRate)
    {
        report.error = "sample rate " + juce::String (contents.sampleRate).toStdString() + " Hz is outside the 8000 to 384000 Hz Korvi works at";
        return report;
    }

    Destination destination;
    report.error = chooseDestination (inputPath, contents.isFlac, destination);
    if (report.error.empty())
        render (contents.audio, contents.sampleRate, contents.depth, destination, report);
    return report;
}

FileReport BatchRenderer::renderDemo()
{
    FileReport report;
    report.inputFile = "(built-in demo programme)";
    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.demoOutput));
    const auto extension = output.getFileExtension().toLowerCase();
    if (extension != ".wav" && extension != ".flac")
        report.error = "can write .wav or .flac files, not " + output.getFileName().toStdString();
    else if (output.exists() && ! options.force)
        report.error = output.getFullPathName().toStdString() + " exists; use --force to overwrite it";
    else
        render (makeDemoProgramme(), kDemoSampleRate, BitDepth::Int24, { output.getFullPathName().toStdString(), extension == ".flac" }, report);
    return report;
}

void BatchRenderer::render (const juce::AudioBuffer<float>& audio, double sampleRate, BitDepth inputDepth, const Destination& destination,
                            FileReport& report)
{
    report.sampleRate = sampleRate;
    report.channels = audio.getNumChannels();
    report.seconds = audio.getNumSamples() / sampleRate;
    report.input = measureLoudness (audio, sampleRate);

    RenderedAudio rendered;
    auto renderAt = [&] (float gainDb) {
        framesPlanned += audio.getNumSamples();
        rendered = renderThroughChain (audio, sampleRate, gainDb, &framesDone);
        report.gainDb = gainDb;
        report.output = measureLoudness (rendered.audio, sampleRate);
        return report.output.integratedLufs;
    };

    if (options.targetLufs)
    {
        const auto choice = findGainForLoudness (*options.targetLufs, renderAt);
        if (report.gainDb != choice.gainDb) // the last render of the search was not the chosen one
            renderAt (choice.gainDb);
        report.targetLufs = options.targetLufs;
        report.targetReached = choice.reached;
    }
    else
    {
        renderAt (*options.gainDb);
    }
    report.deepestLimitingDb = rendered.deepestLimitingDb;

    BitDepth depth = options.bits.value_or (inputDepth);
    if (destination.flac && ! options.bits && depth == BitDepth::Float32)
        depth = BitDepth::Int24; // FLAC holds integers only
    report.outputFile = destination.path;
    report.error = writeAudioFile (destination.path, rendered.audio, sampleRate, destination.flac ? FileFormat::Flac : FileFormat::Wav, depth);
}
