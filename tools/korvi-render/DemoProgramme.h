#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A 20-second stereo test programme at 48 kHz, made in code: drums (kick, snare, hats), a bass line and
// sustained chords, mixed at a modest level. Transients, low end and tones, for the chain to work on.
juce::AudioBuffer<float> makeDemoProgramme();

constexpr double kDemoSampleRate = 48000.0;
