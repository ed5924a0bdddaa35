#pragma once

#include "PlotSeries.h"

#include <juce_graphics/juce_graphics.h>

#include <string>

// The picture korvi-render writes next to an output with --plot, 1200 x 500: above, the short-term loudness of
// input and output over time with the target; below, the limiter's gain reduction and the output's true peak
// per second against the ceiling. Drawn in DejaVu Sans, built into the program, so that it looks the same on
// every machine.
class LoudnessPlot
{
public:
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 500;
    static constexpr float kLowestLufs = -42.0f; // the loudness axis, from here to 0 LUFS
    static constexpr float kCeilingDbtp = -0.1f;

    // Where values land in the picture.
    struct Layout
    {
        juce::Rectangle<float> loudnessPanel, limitingPanel;
        double seconds;
        float lowestDb; // of the lower panel, which reaches up to +1 dB

        static Layout of (double seconds, float deepestLimitingDb);
        float xForSeconds (double t) const;
        float yForLufs (float lufs) const;
        float yForDb (float db) const;
    };

    static juce::Image draw (const PlotSeries& series);
    // An empty string means the PNG is written.
    static std::string write (const PlotSeries& series, const juce::File& png);

    // The colours of the curves, for anyone who looks for them in the picture.
    static inline const juce::Colour inputColour { 0xff8e959c };
    static inline const juce::Colour outputColour { 0xff1f6fb4 };
    static inline const juce::Colour targetColour { 0xffe8770e };
    static inline const juce::Colour limitingColour { 0xff8a5cc2 };
    static inline const juce::Colour truePeakColour { 0xff2a9d3a };
    static inline const juce::Colour ceilingColour { 0xffd62728 };
};
