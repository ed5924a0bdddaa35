#pragma once

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

// Eight float lanes side by side, in GCC's vector extensions: one register on the AVX2 and AVX-512 paths, two SSE
// registers on baseline x86-64, two NEON registers on 64-bit ARM, plain code elsewhere. Each lane does exactly the
// scalar arithmetic, in the same order, so the result does not depend on how wide the instructions are. The helpers
// are always inlined, so that they take the instruction set of the loop they are used in.
using Lanes = float __attribute__ ((vector_size (32)));
using LaneMask = int __attribute__ ((vector_size (32)));
constexpr int kLanes = 8;

#define KORVI_ALWAYS_INLINE [[gnu::always_inline]] inline
// For a lambda, after its parameters: its body is inlined where it is called, on that code's instructions.
#define KORVI_ALWAYS_INLINE_LAMBDA __attribute__ ((always_inline))
// The targets the instruction paths compile their loops for (see InstructionSet.h).
#define KORVI_TARGET_BASELINE
#if defined(__x86_64__) || defined(__i386__)
#define KORVI_TARGET_AVX2 __attribute__ ((target ("avx2")))
// The same eight-lane loops with AVX-512VL: 32 vector registers instead of 16, which keeps the recursions' state
// out of memory, and mask registers for the comparisons.
#define KORVI_TARGET_AVX512 __attribute__ ((target ("avx2,avx512f,avx512vl")))
#endif

KORVI_ALWAYS_INLINE Lanes loadLanes (const float* values)
{
    Lanes lanes;
    std::memcpy (&lanes, values, sizeof lanes);
    return lanes;
}

KORVI_ALWAYS_INLINE void storeLanes (float* values, Lanes lanes) { std::memcpy (values, &lanes, sizeof lanes); }

KORVI_ALWAYS_INLINE Lanes splat (float value)
{
    const Lanes first { value };
    return __builtin_shufflevector (first, first, 0, 0, 0, 0, 0, 0, 0, 0);
}

// As std::abs: the sign bit cleared.
KORVI_ALWAYS_INLINE Lanes absLanes (Lanes v)
{
    LaneMask bits;
    std::memcpy (&bits, &v, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy (&v, &bits, sizeof v);
    return v;
}

// Comparisons and what is built on them, lane by lane. AVX2 compares eight lanes in one instruction. For SSE2,
// GCC compares an eight-lane vector one lane at a time, with branches, so there the two four-lane halves are
// compared on their own and selections are made from bit masks. Each loop takes the set for the instructions it
// is compiled for as a template argument: the lanes of its path.
template <bool EightWide>
struct LaneOps
{
    KORVI_ALWAYS_INLINE static LaneMask less (Lanes a, Lanes b)
    {
        if constexpr (EightWide)
            return a < b;
        else
            return byHalves (a, b, [] (Quad x, Quad y) { return x < y; });
    }

    KORVI_ALWAYS_INLINE static LaneMask lessOrEqual (Lanes a, Lanes b)
    {
        if constexpr (EightWide)
            return a <= b;
        else
            return byHalves (a, b, [] (Quad x, Quad y) { return x <= y; });
    }

    KORVI_ALWAYS_INLINE static LaneMask equal (Lanes a, Lanes b)
    {
        if constexpr (EightWide)
            return a == b;
        else
            return byHalves (a, b, [] (Quad x, Quad y) { return x == y; });
    }

    // mask ? a : b
    KORVI_ALWAYS_INLINE static Lanes select (LaneMask mask, Lanes a, Lanes b)
    {
        if constexpr (EightWide)
        {
            return mask ? a : b;
        }
        else
        {
            LaneMask aBits, bBits;
            std::memcpy (&aBits, &a, sizeof aBits);
            std::memcpy (&bBits, &b, sizeof bBits);
            const LaneMask chosen = (mask & aBits) | (~mask & bBits);
            Lanes result;
            std::memcpy (&result, &chosen, sizeof result);
            return result;
        }
    }

    // The settling one-pole steps of DspHelpers.h, lane by lane: settled (next, state, value), stepTowards with
    // the coefficient c and its complement rest = 1 - c, and follow with the complementary coefficient k.
    KORVI_ALWAYS_INLINE static Lanes settled (Lanes next, Lanes state, Lanes value)
    {
        return select (equal (next, state), value, next);
    }
    KORVI_ALWAYS_INLINE static Lanes stepTowards (Lanes state, Lanes value, Lanes c, Lanes rest)
    {
        return settled (c * state + rest * value, state, value);
    }
    KORVI_ALWAYS_INLINE static Lanes follow (Lanes state, Lanes value, Lanes k)
    {
        return settled (state + k * (value - state), state, value);
    }

    // As std::max (a, b), std::min (a, b) and std::clamp (v, low, high).
    KORVI_ALWAYS_INLINE static Lanes max (Lanes a, Lanes b) { return select (less (a, b), b, a); }
    KORVI_ALWAYS_INLINE static Lanes min (Lanes a, Lanes b) { return select (less (b, a), b, a); }
    KORVI_ALWAYS_INLINE static Lanes clamp (Lanes v, Lanes low, Lanes high)
    {
        return select (less (v, low), low, select (less (high, v), high, v));
    }

    // As std::sqrt, lane by lane: correctly rounded, like the scalar instruction. Four lanes at a time, in the
    // baseline instruction, which every compiler accepts in code of either path.
    KORVI_ALWAYS_INLINE static Lanes sqrt (Lanes v)
    {
#if defined(__x86_64__) || defined(__i386__)
        return byHalves (v, [] (Quad half) KORVI_ALWAYS_INLINE_LAMBDA { return Quad (_mm_sqrt_ps (half)); });
#elif defined(__aarch64__)
        return byHalves (v, [] (Quad half) KORVI_ALWAYS_INLINE_LAMBDA { return Quad (vsqrtq_f32 (half)); });
#else
        for (int lane = 0; lane < kLanes; ++lane)
            v[lane] = std::sqrt (v[lane]);
        return v;
#endif
    }

    // Whether any lane of the mask is set. The two halves in the baseline instruction, as for sqrt.
    KORVI_ALWAYS_INLINE static bool any (LaneMask mask)
    {
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
        const QuadMask either = __builtin_shufflevector (mask, mask, 0, 1, 2, 3)
            | __builtin_shufflevector (mask, mask, 4, 5, 6, 7);
#if defined(__aarch64__)
        return vmaxvq_u32 (vreinterpretq_u32_s32 (either)) != 0;
#else
        return _mm_movemask_ps (Quad (either)) != 0;
#endif
#else
        for (int lane = 0; lane < kLanes; ++lane)
            if (mask[lane] != 0)
                return true;
        return false;
#endif
    }

    // The largest lane. Any order of comparisons finds it, since the values are never NaN.
    KORVI_ALWAYS_INLINE static float largest (Lanes v)
    {
        v = max (v, __builtin_shufflevector (v, v, 4, 5, 6, 7, 0, 1, 2, 3));
        v = max (v, __builtin_shufflevector (v, v, 2, 3, 0, 1, 6, 7, 4, 5));
        v = max (v, __builtin_shufflevector (v, v, 1, 0, 3, 2, 5, 4, 7, 6));
        return v[0];
    }

private:
    using Quad = float __attribute__ ((vector_size (16)));
    using QuadMask = int __attribute__ ((vector_size (16)));

    // An operation on four lanes, applied to each half.
    template <typename Operation>
    KORVI_ALWAYS_INLINE static Lanes byHalves (Lanes v, Operation operation)
    {
        return __builtin_shufflevector (operation (__builtin_shufflevector (v, v, 0, 1, 2, 3)),
                                        operation (__builtin_shufflevector (v, v, 4, 5, 6, 7)), 0, 1, 2, 3, 4, 5, 6,
                                        7);
    }

    template <typename Compare>
    KORVI_ALWAYS_INLINE static LaneMask byHalves (Lanes a, Lanes b, Compare compare)
    {
        const QuadMask low = compare (__builtin_shufflevector (a, a, 0, 1, 2, 3),
                                      __builtin_shufflevector (b, b, 0, 1, 2, 3));
        const QuadMask high = compare (__builtin_shufflevector (a, a, 4, 5, 6, 7),
                                       __builtin_shufflevector (b, b, 4, 5, 6, 7));
        return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    }
};

using BaselineLanes = LaneOps<false>;
using Avx2Lanes = LaneOps<true>;
// AVX-512VL compares eight lanes into a mask register, as AVX2 does into a vector one.
using Avx512Lanes = LaneOps<true>;

// The eight consecutive rows from `first` on, as transposeEight takes them.
KORVI_ALWAYS_INLINE const Lanes (&eightRowsFrom (const Lanes* first))[kLanes]
{
    return *reinterpret_cast<const Lanes (*)[kLanes]> (first);
}

// Eight rows of eight lanes as eight columns: columns[k][r] = rows[r][k]. Pairs are interleaved, then pairs of
// pairs, then the halves, as the AVX unpack, shuffle and permute instructions do.
KORVI_ALWAYS_INLINE void transposeEight (const Lanes (&rows)[kLanes], Lanes (&columns)[kLanes])
{
    Lanes pairs[kLanes], quads[kLanes];
    for (int r = 0; r < kLanes; r += 2)
    {
        pairs[r] = __builtin_shufflevector (rows[r], rows[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        pairs[r + 1] = __builtin_shufflevector (rows[r], rows[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int r = 0; r < kLanes; r += 4)
    {
        quads[r] = __builtin_shufflevector (pairs[r], pairs[r + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        quads[r + 1] = __builtin_shufflevector (pairs[r], pairs[r + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        quads[r + 2] = __builtin_shufflevector (pairs[r + 1], pairs[r + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        quads[r + 3] = __builtin_shufflevector (pairs[r + 1], pairs[r + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k)
    {
        columns[k] = __builtin_shufflevector (quads[k], quads[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        columns[k + 4] = __builtin_shufflevector (quads[k], quads[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
