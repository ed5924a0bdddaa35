/*
 * Turns korvi-render's command line into options. parseArguments walks the arguments once, takes
 * the next argument as the value of any option that needs one, and checks numbers as it goes;
 * afterwards it checks how the options combine. The first problem stops parsing and leaves a
 * message in error. Help skips only the combination checks, so a bad option anywhere still fails.
 * usageText holds the help text for these options.
 */
#include "RenderOptions.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Only text that strtod reads to its very end and that is finite passes: "3.5" does, while
// "3.5dB", "" and "nan" do not.
std::optional<double> parseNumber (const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (end != text.c_str() + text.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace

const char* usageText()
{
    return "usage: korvi-render (--gain DB | --target-lufs L) [options] INPUT...\n"
           "       korvi-render (--gain DB | --target-lufs L) [options] --demo OUT\n"
           "\n"
           "Runs audio files through Korvi's loudness chain, aligned with the input and of the same length.\n"
           "\n"
           "  --gain DB          gain before the chain, 0 to 24 dB in 0.1 dB steps\n"
           "  --target-lufs L    find the gain that brings the output's integrated loudness to L LUFS\n"
           "  -o OUT             output file (one input) or folder (several); default: NAME-korvi next to each input\n"
           "  --bits 16|24|32f   output sample format; default: the input's (WAV or FLAC by the output's extension)\n"
           "  --album            with --target-lufs: one gain for all files, bringing the album as a whole to L\n"
           "  --plot             draw what each render did into a PNG next to its output (NAME-korvi.png)\n"
           "  --no-dither        round to 16 or 24 bits without the default TPDF dither\n"
           "  --force            overwrite existing output files (never an input)\n"
           "  --json             write the report as JSON on standard output\n"
           "  --quiet            no progress bar and no text report\n"
           "  -j N               render N files at once (default: one per core)\n"
           "  --demo OUT         render a built-in 20-second test programme to OUT\n";
}

ParsedArguments parseArguments (const std::vector<std::string>& arguments, int defaultJobs)
{
    ParsedArguments parsed;
    auto& options = parsed.options;
    // There is at least one job, even when the given default is 0 or negative.
    options.jobs = std::max (1, defaultJobs);

    // Records the message and returns what was parsed so far, so callers must check error before
    // using the options.
    auto fail = [&parsed] (std::string message) {
        parsed.error = std::move (message);
        return parsed;
    };

    // A lone "-" is not taken as an option and becomes an input.
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // These options take the next argument even when it starts with "-", so "--gain -3"
        // reaches the range check rather than being read as an option.
        const bool takesValue = argument == "-o" || argument == "--gain" || argument == "--target-lufs"
            || argument == "--bits" || argument == "-j" || argument == "--demo";
        // An option that needs a value fails when it comes last.
        if (takesValue && i + 1 >= arguments.size())
            return fail (argument + " needs a value");
        const std::string value = takesValue ? arguments[++i] : std::string();

        if (argument == "-h" || argument == "--help")
            parsed.helpWanted = true;
        else if (argument == "-o")
            options.output = value;
        else if (argument == "--demo")
            options.demoOutput = value;
        else if (argument == "--gain")
        {
            const auto gain = parseNumber (value);
            if (! gain || *gain < 0.0 || *gain > 24.0)
                return fail ("--gain takes a number of dB from 0 to 24, not '" + value + "'");
            // The gain is rounded to the nearest 0.1 dB step: 3.14 becomes 3.1 and 3.16 becomes
            // 3.2.
            options.gainDb = (float) (std::round (*gain * 10.0) / 10.0);
        }
        else if (argument == "--target-lufs")
        {
            const auto target = parseNumber (value);
            if (! target || *target > 0.0 || *target < -70.0)
                return fail ("--target-lufs takes a loudness from -70 to 0 LUFS, not '" + value + "'");
            options.targetLufs = *target;
        }
        else if (argument == "--bits")
        {
            if (value == "16")
                options.bits = BitDepth::Int16;
            else if (value == "24")
                options.bits = BitDepth::Int24;
            else if (value == "32f")
                options.bits = BitDepth::Float32;
            else
                return fail ("--bits takes 16, 24 or 32f, not '" + value + "'");
        }
        else if (argument == "-j")
        {
            const auto jobs = parseNumber (value);
            // The value must be whole: "4.0" passes as 4, while "2.5" fails.
            if (! jobs || *jobs < 1 || *jobs > 256 || *jobs != std::floor (*jobs))
                return fail ("-j takes a whole number of files from 1 to 256, not '" + value + "'");
            options.jobs = (int) *jobs;
        }
        else if (argument == "--json")
            options.json = true;
        else if (argument == "--quiet")
            options.quiet = true;
        else if (argument == "--force")
            options.force = true;
        else if (argument == "--no-dither")
            options.dither = false;
        else if (argument == "--album")
            options.album = true;
        else if (argument == "--plot")
            options.plot = true;
        else if (argument.size() > 1 && argument[0] == '-')
            return fail ("unknown option " + argument);
        else
            options.inputs.push_back (argument);
    }

    // With help asked for, no gain, target or inputs are needed.
    if (parsed.helpWanted)
        return parsed;
    // Both options given, or neither, fails alike.
    if (options.gainDb.has_value() == options.targetLufs.has_value())
        return fail ("give either --gain or --target-lufs");
    if (options.demoOutput.empty() && options.inputs.empty())
        return fail ("no input files");
    if (! options.demoOutput.empty() && ! options.inputs.empty())
        return fail ("--demo takes no input files");
    // --album is refused without --target-lufs and also together with --demo.
    if (options.album && (! options.targetLufs || ! options.demoOutput.empty()))
        return fail ("--album needs --target-lufs and input files");
    return parsed;
}
