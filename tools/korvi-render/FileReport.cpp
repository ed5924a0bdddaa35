/*
 * Turns FileReports into output for people or programs. formatText() gives one file a heading, an
 * input/output table, a summary line and notes on unmeasurable loudness, faulty samples, the album
 * and a missed target. formatJson() gives an array with one object per file. It rounds numbers and
 * turns non-finite ones into void vars. A failed file gets only its error in both forms.
 */
#include "FileReport.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>

namespace
{
std::string figure (double value, const char* unit)
{
    char text[32];
    // Any non-finite value prints as -inf, which is what silence gives.
    if (std::isfinite (value))
        std::snprintf (text, sizeof (text), "%7.1f %s", value, unit);
    else
        std::snprintf (text, sizeof (text), "%7s %s", "-inf", unit);
    return text;
}

std::string row (const char* name, double in, double out, const char* unit)
{
    char text[96];
    // Example: row ("loudness", -23.04, -14.0, "LUFS") gives "  loudness       -23.0 LUFS
    // -14.0 LUFS", the name padded to 13 columns.
    std::snprintf (text, sizeof (text), "  %-13s %s   %s\n", name, figure (in, unit).c_str(), figure (out, unit).c_str());
    return text;
}

// Rounded to `decimals` places; JSON has no infinity.
juce::var number (double value, int decimals = 2)
{
    // Example with 2 decimals: 3.14159 becomes 314.159, rounds to 314, and comes back as 3.14.
    const double scale = std::pow (10.0, decimals);
    return std::isfinite (value) ? juce::var (std::round (value * scale) / scale) : juce::var();
}

// Also caps the decimals the JSON writer prints.
constexpr int kMostDecimals = 3; // of seconds; decibels have 2

// Why the output's loudness is not in the report, or nothing.
std::string unmeasurableLoudness (const FileReport& r)
{
    // A finite loudness needs no reason. Otherwise a file shorter than one gating block gets the
    // length reason, and any other file is taken as silent.
    if (std::isfinite (r.output.integratedLufs))
        return {};
    char text[96];
    if (r.seconds < kShortestMeasurable)
        std::snprintf (text, sizeof (text), "shorter than the %.1f s integrated loudness needs", kShortestMeasurable);
    else
        std::snprintf (text, sizeof (text), "silent: nothing above the -70 LUFS gate");
    return text;
}

juce::var measurementJson (const LoudnessMeasurement& m)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("integrated_lufs", number (m.integratedLufs));
    object->setProperty ("loudness_range_lu", number (m.loudnessRangeLu));
    object->setProperty ("sample_peak_dbfs", number (m.samplePeakDbfs));
    object->setProperty ("true_peak_dbtp", number (m.truePeakDbtp));
    return object;
}
} // namespace

std::string formatText (const FileReport& r)
{
    // A failed file gets one line: its name and why it failed.
    if (! r.error.empty())
        return r.inputFile + ": " + r.error + "\n";

    char heading[512];
    std::snprintf (heading, sizeof (heading), "%s -> %s  (%.1f s, %g Hz, %s)\n", r.inputFile.c_str(),
                   r.outputFile.c_str(), r.seconds, r.sampleRate, r.channels == 1 ? "mono" : "stereo");
    std::string text = heading;
    text += "                         input        output\n";
    text += row ("loudness", r.input.integratedLufs, r.output.integratedLufs, "LUFS");
    text += row ("range", r.input.loudnessRangeLu, r.output.loudnessRangeLu, "LU  ");
    text += row ("sample peak", r.input.samplePeakDbfs, r.output.samplePeakDbfs, "dBFS");
    text += row ("true peak", r.input.truePeakDbtp, r.output.truePeakDbtp, "dBTP");

    char summary[256];
    std::snprintf (summary, sizeof (summary), "  gain %.1f dB, deepest limiting %.1f dB, %d render%s\n", r.gainDb,
                   r.deepestLimitingDb, r.renders, r.renders == 1 ? "" : "s");
    text += summary;
    if (const auto why = unmeasurableLoudness (r); ! why.empty())
        text += "  loudness cannot be measured: " + why + "\n";
    if (r.faultySamples > 0)
        text += "  " + std::to_string (r.faultySamples) + " sample" + (r.faultySamples == 1 ? " was" : "s were")
            + " NaN, infinite or out of range and " + (r.faultySamples == 1 ? "was" : "were") + " treated as silence\n";
    // The album row dereferences albumInputLufs too, so both album figures are set together.
    if (r.albumOutputLufs)
        text += row ("album", *r.albumInputLufs, *r.albumOutputLufs, "LUFS");
    // A note only when a target was asked for and missed; the figures shown are the committed
    // render's.
    if (r.targetLufs && ! r.targetReached)
    {
        std::snprintf (summary, sizeof (summary),
                       "  target %.1f LUFS not reached: %.1f LUFS at %.1f dB is the nearest the gain range allows\n",
                       *r.targetLufs, r.output.integratedLufs, r.gainDb);
        text += summary;
    }
    return text;
}

std::string formatJson (const std::vector<FileReport>& reports)
{
    juce::Array<juce::var> files;
    for (const auto& r : reports)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("input_file", juce::String (r.inputFile));
        // A failed file's object carries only input_file and error.
        if (! r.error.empty())
        {
            object->setProperty ("error", juce::String (r.error));
            files.add (object);
            continue;
        }
        object->setProperty ("output_file", juce::String (r.outputFile));
        object->setProperty ("sample_rate", r.sampleRate);
        object->setProperty ("channels", r.channels);
        object->setProperty ("duration_s", number (r.seconds, kMostDecimals));
        object->setProperty ("gain_db", number (r.gainDb));
        object->setProperty ("deepest_limiting_db", number (r.deepestLimitingDb));
        object->setProperty ("renders", r.renders);
        // faultySamples goes out under non_finite_samples, and includes out-of-range samples as
        // well.
        object->setProperty ("non_finite_samples", (juce::int64) r.faultySamples);
        if (const auto why = unmeasurableLoudness (r); ! why.empty())
            object->setProperty ("loudness_unmeasurable", juce::String (why));
        if (r.targetLufs)
        {
            object->setProperty ("target_lufs", number (*r.targetLufs));
            object->setProperty ("target_reached", r.targetReached);
        }
        if (r.albumOutputLufs)
        {
            auto* album = new juce::DynamicObject();
            album->setProperty ("input_lufs", number (*r.albumInputLufs));
            album->setProperty ("output_lufs", number (*r.albumOutputLufs));
            object->setProperty ("album", album);
        }
        object->setProperty ("input", measurementJson (r.input));
        object->setProperty ("output", measurementJson (r.output));
        files.add (object);
    }
    return juce::JSON::toString (juce::var (files), juce::JSON::FormatOptions {}.withMaxDecimalPlaces (kMostDecimals))
               .toStdString()
        + "\n";
}
