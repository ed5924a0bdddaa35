/*
 * Synthesises a fixed stereo test programme, kSeconds long at kDemoSampleRate: kick, snare,
 * hi-hat, bass and a three-note chord at 120 beats per minute over a four-bar loop. The noise
 * generator has a fixed seed, so every call gives the same samples.
 */
#include "DemoProgramme.h"

#include <cmath>
#include <random>

namespace
{
constexpr double kTwoPi = 2.0 * juce::MathConstants<double>::pi;
constexpr double kSeconds = 20.0;
constexpr double kBeat = 0.5; // 120 beats per minute

// Note 69 is 440 Hz and each semitone is a factor of 2^(1/12), so note 57 gives 220 Hz.
double midiToHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

// One bar each: A minor, F major, C major, G major, as MIDI notes.
constexpr int kChords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 48, 52, 55 }, { 55, 59, 62 } };
constexpr int kBassRoots[4] = { 33, 29, 36, 31 };
}

juce::AudioBuffer<float> makeDemoProgramme()
{
    const int length = (int) (kSeconds * kDemoSampleRate);
    juce::AudioBuffer<float> programme (2, length);
    std::mt19937 random (2026);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float hatFilter = 0.0f;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / kDemoSampleRate;
        const double inBeat = std::fmod (t, kBeat);
        const int beat = (int) (t / kBeat);
        // Four beats to a bar and four bars before the chords repeat: one cycle every 16 beats,
        // which is 8 seconds.
        const int bar = (beat / 4) % 4;
        const double inEighth = std::fmod (t, kBeat / 2.0);

        // The kick falls on even beats and the snare on odd ones, each decaying from the start of
        // its beat.
        const double kick = beat % 2 == 0
            ? std::exp (-inBeat * 18.0) * std::sin (kTwoPi * (45.0 * inBeat + 2.2 * (1.0 - std::exp (-inBeat * 35.0))))
            : 0.0;
        const float white = noise (random);
        const double snare = beat % 2 == 1
            ? std::exp (-inBeat * 22.0) * (0.7 * white + 0.3 * std::sin (kTwoPi * 190.0 * inBeat))
            : 0.0;
        // A one-pole low-pass of the noise; subtracting it leaves the high part for the hat, whose
        // envelope restarts every eighth note, 0.25 s.
        hatFilter = 0.6f * hatFilter + 0.4f * white;
        const double hat = std::exp (-inEighth * 90.0) * (white - hatFilter);

        const double bassEnvelope = 1.0 - std::exp (-inBeat * 60.0);
        // The fourth beat of each bar plays the root raised seven semitones.
        const double bassHz = midiToHz (kBassRoots[bar] + (beat % 4 == 3 ? 7 : 0));
        const double bass = bassEnvelope * (std::sin (kTwoPi * bassHz * t) + 0.3 * std::sin (2.0 * kTwoPi * bassHz * t));

        double chordLeft = 0.0, chordRight = 0.0;
        for (int voice = 0; voice < 3; ++voice)
        {
            const double hz = midiToHz (kChords[bar][voice]);
            chordLeft += std::sin (kTwoPi * hz * t) + 0.2 * std::sin (kTwoPi * 2.0 * hz * t + voice);
            // The right channel's chord is detuned by 1.003 and its harmonics' phases are offset
            // the other way, so the two sides differ.
            chordRight += std::sin (kTwoPi * hz * 1.003 * t) + 0.2 * std::sin (kTwoPi * 2.0 * hz * t - voice);
        }

        // Drums and bass are the same in both channels; only hat level and chord differ between
        // left and right.
        const double centre = 0.55 * kick + 0.3 * snare + 0.22 * bass;
        programme.setSample (0, i, (float) (centre + 0.08 * hat + 0.05 * chordLeft));
        programme.setSample (1, i, (float) (centre + 0.05 * hat + 0.05 * chordRight));
    }
    return programme;
}
