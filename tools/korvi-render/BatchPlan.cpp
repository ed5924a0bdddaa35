#include "BatchPlan.h"

#include "SoundFileReader.h"

#include <juce_core/juce_core.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace
{
juce::File absolute (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

// The path a file would have once symbolic links are followed, so that two spellings of one destination give the
// same text; the part that does not exist yet is taken as written.
std::string resolvedPath (const std::string& path)
{
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical (std::filesystem::path (path), error);
    return error ? path : resolved.string();
}

// The output's format by its extension, and whether it may be written.
void setOutput (const RenderOptions& options, const juce::File& output, RenderJob& job)
{
    job.output = output.getFullPathName().toStdString();
    const auto extension = output.getFileExtension().toLowerCase();
    job.flac = extension == ".flac";
    if (extension != ".wav" && extension != ".flac")
        job.error = "can write .wav or .flac files, not " + output.getFileName().toStdString();
    else if (output.exists() && ! options.force)
        job.error = job.output + " exists; use --force to overwrite it";
    else if (options.plot && output.withFileExtension ("png").exists() && ! options.force)
        job.error = output.withFileExtension ("png").getFullPathName().toStdString()
            + " exists; use --force to overwrite it";
}

// Where the output goes: the named file, a file of the same name in the named folder, or NAME-korvi beside
// the input. WAV or FLAC: by the extension the user gave, else the input's own when it is one of the two.
void chooseOutput (const RenderOptions& options, RenderJob& job)
{
    const juce::File input = absolute (job.input);
    const juce::String derivedExtension = job.flac ? ".flac" : ".wav";
    juce::File output;
    if (options.output.empty())
        output = input.getSiblingFile (input.getFileNameWithoutExtension() + "-korvi" + derivedExtension);
    else
    {
        const auto named = absolute (options.output);
        job.inFolder = options.inputs.size() > 1 || named.isDirectory();
        output = job.inFolder ? named.getChildFile (input.getFileNameWithoutExtension() + derivedExtension) : named;
    }
    setOutput (options, output, job);
}
} // namespace

BatchPlan planBatch (const RenderOptions& options)
{
    BatchPlan plan;
    auto& jobs = plan.jobs;
    std::map<std::pair<dev_t, ino_t>, std::string> inputs;
    for (const auto& input : options.inputs)
    {
        RenderJob job;
        job.input = input;
        SoundFileReader reader;
        job.error = reader.open (input);
        job.flac = reader.isFlac();
        struct stat identity
        {
        };
        if (stat (input.c_str(), &identity) == 0)
            inputs.emplace (std::pair { identity.st_dev, identity.st_ino }, input);
        if (job.error.empty())
            chooseOutput (options, job);
        jobs.push_back (job);
    }

    std::map<std::string, std::string> outputs; // resolved output path: the input that writes it
    for (const auto& job : jobs)
    {
        if (job.output.empty())
            continue;
        struct stat identity
        {
        };
        if (stat (job.output.c_str(), &identity) == 0)
            if (const auto found = inputs.find ({ identity.st_dev, identity.st_ino }); found != inputs.end())
            {
                plan.refusal = job.output + " is the input " + found->second + "; the output would overwrite the input";
                return plan;
            }
        const auto [earlier, isNew] = outputs.emplace (resolvedPath (job.output), job.input);
        if (! isNew)
        {
            plan.refusal = job.input + " and " + earlier->second + " would both be written to " + job.output;
            return plan;
        }
    }
    return plan;
}

RenderJob planDemo (const RenderOptions& options)
{
    RenderJob job;
    job.input = "(built-in demo programme)";
    setOutput (options, absolute (options.demoOutput), job);
    return job;
}
