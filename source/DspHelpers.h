#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// Small pieces of arithmetic that several stages share, so that they all compute them alike.

// Coefficient c of a one-pole smoother with a time constant of `milliseconds`, stepped as s = c * s + (1 - c) * v.
// The number of samples is formed in double precision, the rest in float.
inline float onePoleCoefficient (double sampleRate, double milliseconds)
{
    const auto samples = static_cast<float> (sampleRate * milliseconds / 1000.0);
    return std::exp (-1.0f / samples);
}

// a < b ? ifLess : otherwise, for choices that follow the audio and that a branch would guess wrong often: the
// same result (NaNs included) from a mask, without a branch.
inline float chooseIfLess (float a, float b, float ifLess, float otherwise)
{
#if defined(__x86_64__) || defined(__i386__)
    const __m128 mask = _mm_cmplt_ss (_mm_set1_ps (a), _mm_set1_ps (b));
    return _mm_cvtss_f32 (
        _mm_or_ps (_mm_and_ps (mask, _mm_set1_ps (ifLess)), _mm_andnot_ps (mask, _mm_set1_ps (otherwise))));
#else
    return a < b ? ifLess : otherwise;
#endif
}

// Where a one-pole step ends up. Rounded to float, a step towards a value stalls short of it once the change
// rounds away (c * s + (1 - c) * 1 stays 1.7e-5 under 1 for 12 ms at 48 kHz), so a state would never quite come
// to rest, and what follows would depend on what came before. A step that no longer moves lands on the value.
inline float settled (float next, float state, float value) { return next == state ? value : next; }

// One step of state towards value with coefficient c: c * state + (1 - c) * value.
inline void stepTowards (float& state, float value, float c)
{
    state = settled (c * state + (1.0f - c) * value, state, value);
}

// The complementary form of the step, with k = 1 - c: state + k * (value - state).
inline void follow (float& state, float value, float k) { state = settled (state + k * (value - state), state, value); }

// A raised-cosine ramp of length + 1 values, from exactly 0 to exactly 1, in float.
inline void fillRaisedCosineRamp (std::vector<float>& ramp, int length)
{
    constexpr float pi = 3.1415927f;
    ramp.resize (static_cast<size_t> (length + 1));
    for (int k = 0; k <= length; ++k)
        ramp[(size_t) k] = 0.5f - 0.5f * std::cos (pi * static_cast<float> (k) / static_cast<float> (length));
}

// A sample that is not finite, or absurdly large (+160 dBFS, far above any real audio even after +24 dB), comes
// from a faulty upstream plug-in and is silence to the chain: squared in a detector, a finite 1e20 would already
// overflow and poison the stages' state until the next prepare.
constexpr float kLargestSoundSample = 1.0e8f;

inline bool isFaultySample (float sample)
{
    return ! (std::abs (sample) <= kLargestSoundSample); // true for NaN too
}

// A gain as a meter reading: 20 log10 of it, floored at -48 dB (and -48 for no gain at all).
inline float gainToMeterDb (float gain)
{
    constexpr float floorDb = -48.0f;
    return gain > 0.0f ? std::max (20.0f * std::log10 (gain), floorDb) : floorDb;
}
