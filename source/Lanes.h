#pragma once

#include <cstring>

// Eight float lanes side by side, in GCC's vector extensions: one register on the AVX2 path, two SSE registers on
// baseline x86-64, plain code elsewhere. Each lane does exactly the scalar arithmetic, in the same order, so the
// result does not depend on how wide the instructions are. The helpers are always inlined, so that they take the
// instruction set of the loop they are used in.
using Lanes = float __attribute__ ((vector_size (32)));
using LaneMask = int __attribute__ ((vector_size (32)));
constexpr int kLanes = 8;

#define KORVI_ALWAYS_INLINE [[gnu::always_inline]] inline
#if defined(__x86_64__) || defined(__i386__)
#define KORVI_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
#define KORVI_TARGET_AVX2
#endif

KORVI_ALWAYS_INLINE Lanes loadLanes (const float* values)
{
    Lanes lanes;
    std::memcpy (&lanes, values, sizeof lanes);
    return lanes;
}

KORVI_ALWAYS_INLINE void storeLanes (float* values, Lanes lanes)
{
    std::memcpy (values, &lanes, sizeof lanes);
}

KORVI_ALWAYS_INLINE Lanes splat (float value)
{
    const Lanes first { value };
    return __builtin_shufflevector (first, first, 0, 0, 0, 0, 0, 0, 0, 0);
}

// As std::max (a, b) and std::min (a, b), lane by lane.
KORVI_ALWAYS_INLINE Lanes maxLanes (Lanes a, Lanes b) { return a < b ? b : a; }
KORVI_ALWAYS_INLINE Lanes minLanes (Lanes a, Lanes b) { return b < a ? b : a; }

// As std::clamp (v, low, high), lane by lane.
KORVI_ALWAYS_INLINE Lanes clampLanes (Lanes v, Lanes low, Lanes high) { return v < low ? low : (high < v ? high : v); }

// As std::abs: the sign bit cleared.
KORVI_ALWAYS_INLINE Lanes absLanes (Lanes v)
{
    LaneMask bits;
    std::memcpy (&bits, &v, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy (&v, &bits, sizeof v);
    return v;
}

// The largest lane. Any order of comparisons finds it, since the values are never NaN.
KORVI_ALWAYS_INLINE float largestLane (Lanes v)
{
    v = maxLanes (v, __builtin_shufflevector (v, v, 4, 5, 6, 7, 0, 1, 2, 3));
    v = maxLanes (v, __builtin_shufflevector (v, v, 2, 3, 0, 1, 6, 7, 4, 5));
    v = maxLanes (v, __builtin_shufflevector (v, v, 1, 0, 3, 2, 5, 4, 7, 6));
    return v[0];
}
