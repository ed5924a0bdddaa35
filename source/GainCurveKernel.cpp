/*
 * Computes the limiter's target gains for blocks of eight peaks with AVX2 and FMA, or with
 * AVX-512, where the log and power tables sit in registers instead of being gathered from memory.
 * Each peak takes the same path: it is split into exponent and mantissa, the mantissa's log comes
 * from a 16-row table and a polynomial in double precision, and 20 log10 gives its level in dB.
 * The knee-and-threshold curve turns that into a gain in dB, and ten to a twentieth of it comes
 * from a 32-entry table and a polynomial. gainsFor then overrides the lanes below the knee, past
 * the curve's floor and not finite. entryFor hands out a kernel only for a path whose features the
 * CPU reports.
 */
#include "GainCurveKernel.h"

#include "DecibelMaths.h"
#include "LookAheadLimiter.h"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
using Maths = DecibelMaths;

#if defined(__x86_64__) || defined(__i386__)
// The target attribute lets only these functions use AVX2 and FMA, so the file builds for any x86
// CPU and the code runs only once entryFor has checked the CPU. always_inline places each helper
// into a loop compiled for the same target.
#define KORVI_TARGET_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#define KORVI_TARGET_AVX2_FMA_INLINE __attribute__ ((target ("avx2,fma"), always_inline)) inline

// glibc's logf for four x in [0.5, 2), given as their bits; as floats.
KORVI_TARGET_AVX2_FMA_INLINE __m128 logOfMantissas (__m128i bits)
{
    // Offset from the table's start: shifted right by 23 (keeping the sign) it gives k, the power
    // of two, and its bits 19 to 22 pick one of 16 table rows.
    const __m128i offset = _mm_sub_epi32 (bits, _mm_set1_epi32 ((int) Maths::kLogTableStart));
    const __m128i point = _mm_and_si128 (_mm_srli_epi32 (offset, 19), _mm_set1_epi32 (15));
    const __m256d k = _mm256_cvtepi32_pd (_mm_srai_epi32 (offset, 23));
    // Taking the exponent part of the offset out of the bits scales x by 2^-k, which brings z into
    // the range that the table rows cover.
    const __m128i zBits = _mm_sub_epi32 (bits, _mm_and_si128 (offset, _mm_set1_epi32 ((int) 0xff800000)));
    const __m256d z = _mm256_cvtps_pd (_mm_castsi128_ps (zBits));
    // Each row holds two doubles, 1/c then log c. The row number doubled, with a scale of 8 bytes,
    // therefore addresses a row's first entry, and the second gather starts one double later.
    const __m128i row = _mm_slli_epi32 (point, 1);
    // The masked gathers start from defined registers, which keeps the compiler's warnings quiet.
    const __m256d all = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    const __m256d invc = _mm256_mask_i32gather_pd (_mm256_setzero_pd(), &Maths::kLogTable[0][0], row, all, 8);
    const __m256d logc = _mm256_mask_i32gather_pd (_mm256_setzero_pd(), &Maths::kLogTable[0][1], row, all, 8);

    // r = z/c - 1, so log x = k ln 2 + log c + log (1 + r), the last term from a polynomial in r.
    // Everything stays in double until the single rounding to float.
    const __m256d r = _mm256_fmadd_pd (z, invc, _mm256_set1_pd (-1.0));
    const __m256d y0 = _mm256_fmadd_pd (k, _mm256_set1_pd (Maths::kLn2), logc);
    const __m256d r2 = _mm256_mul_pd (r, r);
    __m256d y = _mm256_fmadd_pd (r, _mm256_set1_pd (Maths::kLogPoly[1]), _mm256_set1_pd (Maths::kLogPoly[2]));
    y = _mm256_fmadd_pd (r2, _mm256_set1_pd (Maths::kLogPoly[0]), y);
    y = _mm256_fmadd_pd (r2, y, _mm256_add_pd (r, y0));
    // log 1 is exactly 0.
    const __m128 isOne = _mm_castsi128_ps (_mm_cmpeq_epi32 (bits, _mm_set1_epi32 (0x3f800000)));
    return _mm_andnot_ps (isOne, _mm256_cvtpd_ps (y));
}

// glibc's powf (10, y) for four y with |y log2 10| < 126; as floats.
KORVI_TARGET_AVX2_FMA_INLINE __m128 tenToThe (__m128 exponent)
{
    // x = y log2 10, so 10^y = 2^x. Adding the shift and taking it off again rounds x onto the
    // table's steps, r is the remainder, and the bit pattern of shifted carries that rounded value
    // as an integer, ki.
    const __m256d x = _mm256_mul_pd (_mm256_cvtps_pd (exponent), _mm256_set1_pd (Maths::kLog2Ten));
    const __m256d shift = _mm256_set1_pd (Maths::kExp2Shift);
    const __m256d shifted = _mm256_add_pd (x, shift);
    const __m256i ki = _mm256_castpd_si256 (shifted);
    const __m256d r = _mm256_sub_pd (x, _mm256_sub_pd (shifted, shift));
    // The low five bits of ki pick one of 32 entries. Shifting ki left by 47 moves its bit 5 onto
    // bit 52, the lowest exponent bit of a double, so the integer add scales the entry by the
    // whole powers of two.
    const __m256i index = _mm256_and_si256 (ki, _mm256_set1_epi64x (31));
    const __m256i tableBits = _mm256_mask_i64gather_epi64 (_mm256_setzero_si256(),
                                                           reinterpret_cast<const long long*> (Maths::kExp2Table),
                                                           index, _mm256_set1_epi64x (-1), 8);
    const __m256d scale = _mm256_castsi256_pd (_mm256_add_epi64 (tableBits, _mm256_slli_epi64 (ki, 47)));

    // A polynomial in r for the remaining factor 2^r, multiplied by scale and rounded once to
    // float.
    const __m256d z = _mm256_fmadd_pd (r, _mm256_set1_pd (Maths::kExp2Poly[0]), _mm256_set1_pd (Maths::kExp2Poly[1]));
    const __m256d r2 = _mm256_mul_pd (r, r);
    __m256d y = _mm256_fmadd_pd (r, _mm256_set1_pd (Maths::kExp2Poly[2]), _mm256_set1_pd (1.0));
    y = _mm256_fmadd_pd (z, r2, y);
    return _mm256_cvtpd_ps (_mm256_mul_pd (y, scale));
}

// log10f as glibc's fdlibm code finds it: peak = 2^e x with x in [1, 2), or in [0.5, 1) below 1;
// log10 (peak) = e log10 (2) + log (x) / ln (10), with log10 (2) in two parts. For positive, finite peaks.
// The exponents e, and the bits of the x.
KORVI_TARGET_AVX2_FMA_INLINE __m256 exponentsForLog10 (__m256 peak, __m256i& mantissaBits)
{
    // For positive peaks the sign bit is clear, so shifting out the mantissa leaves the biased
    // exponent. For example, 3 = 1.5 * 2^1 gives e = 1 and x = 1.5, while 0.75 gives e = -1,
    // belowOne = 1, the mantissa exponent 126, so x = 0.75 and an exponent of 0.
    const __m256i bits = _mm256_castps_si256 (peak);
    const __m256i e = _mm256_sub_epi32 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (127));
    const __m256i belowOne = _mm256_srli_epi32 (e, 31);
    mantissaBits = _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi32 (0x7fffff)),
                                    _mm256_slli_epi32 (_mm256_sub_epi32 (_mm256_set1_epi32 (0x7f), belowOne), 23));
    return _mm256_cvtepi32_ps (_mm256_add_epi32 (e, belowOne));
}

// Float additions round at each step, so the mantissa term and the low part of log10 (2) are
// summed first and the high part last. Reordering them changes the bits.
KORVI_TARGET_AVX2_FMA_INLINE __m256 log10FromParts (__m256 exponent, __m256 logOfMantissa)
{
    return _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (logOfMantissa, _mm256_set1_ps (Maths::kOneOverLnTen)),
                                         _mm256_mul_ps (exponent, _mm256_set1_ps (Maths::kLog10OfTwoLow))),
                          _mm256_mul_ps (exponent, _mm256_set1_ps (Maths::kLog10OfTwoHigh)));
}

// The four-lane log runs on each half of the mantissas. _mm256_set_m128 takes the high half first.
KORVI_TARGET_AVX2_FMA_INLINE __m256 log10Lanes (__m256 peak)
{
    __m256i mantissa;
    const __m256 exponent = exponentsForLog10 (peak, mantissa);
    return log10FromParts (exponent,
                           _mm256_set_m128 (logOfMantissas (_mm256_extracti128_si256 (mantissa, 1)),
                                            logOfMantissas (_mm256_castsi256_si128 (mantissa))));
}

KORVI_TARGET_AVX2_FMA_INLINE __m256 tenToTheLanes (__m256 exponent)
{
    return _mm256_set_m128 (tenToThe (_mm256_extractf128_ps (exponent, 1)), tenToThe (_mm256_castps256_ps128 (exponent)));
}

// The curve, as LookAheadLimiter::computeGain: the gain in dB for levels in dB, and the gains from the powers of
// ten of a twentieth of it.
KORVI_TARGET_AVX2_FMA_INLINE __m256 gainDbFor (__m256 levelDb)
{
    // Below kKneeUpperDb the gain is minus the square of the distance above the knee's lower end:
    // 2 dB above it gives -4 dB. The XOR with -0.0 flips only the sign bit, an exact negation. At
    // or above kKneeUpperDb the gain is the threshold minus the level.
    const __m256 aboveKneeStart = _mm256_sub_ps (levelDb, _mm256_set1_ps (LookAheadLimiter::kKneeLowerDb));
    const __m256 kneeDb = _mm256_mul_ps (_mm256_xor_ps (aboveKneeStart, _mm256_set1_ps (-0.0f)), aboveKneeStart);
    const __m256 overDb = _mm256_sub_ps (_mm256_set1_ps (LookAheadLimiter::kThresholdDb), levelDb);
    return _mm256_blendv_ps (overDb, kneeDb,
                             _mm256_cmp_ps (levelDb, _mm256_set1_ps (LookAheadLimiter::kKneeUpperDb), _CMP_LT_OQ));
}

KORVI_TARGET_AVX2_FMA_INLINE __m256 gainsFor (__m256 peak, __m256 levelDb, __m256 gainDb, __m256 power)
{
    // The masks apply in order, and each later one overrides: a gain in dB at or below -100 gives
    // 0; a level at or below the knee's lower end gives 1; a peak above the largest float, or NaN
    // (whose comparisons are false), gives 0. Peaks at or below kBelowKneePeak end at 1, whatever
    // the log steps made of them.
    __m256 gain = _mm256_and_ps (power, _mm256_cmp_ps (gainDb, _mm256_set1_ps (-100.0f), _CMP_GT_OQ));
    gain = _mm256_blendv_ps (gain, _mm256_set1_ps (1.0f),
                             _mm256_cmp_ps (levelDb, _mm256_set1_ps (LookAheadLimiter::kKneeLowerDb), _CMP_LE_OQ));
    // Infinity and NaN, which the chain never passes, come out as the scalar code has them: no gain.
    gain = _mm256_and_ps (gain, _mm256_cmp_ps (peak, _mm256_set1_ps (3.40282347e+38f), _CMP_LE_OQ));
    return _mm256_blendv_ps (gain, _mm256_set1_ps (1.0f),
                             _mm256_cmp_ps (peak, _mm256_set1_ps (LookAheadLimiter::kBelowKneePeak), _CMP_LE_OQ));
}

KORVI_TARGET_AVX2_FMA void targetsAvx2Fma (const float* peaks, float* targets, int count)
{
    // Steps of eight that run past count up to the next multiple of eight, reading and writing the
    // whole last block.
    for (int j = 0; j < count; j += 8)
    {
        const __m256 peak = _mm256_loadu_ps (peaks + j);
        // The gain comes from 10^(gainDb / 20): a gain of -6 dB becomes 10^-0.3, about 0.501.
        const __m256 levelDb = _mm256_mul_ps (_mm256_set1_ps (20.0f), log10Lanes (peak));
        const __m256 gainDb = gainDbFor (levelDb);
        _mm256_storeu_ps (
            targets + j,
            gainsFor (peak, levelDb, gainDb, tenToTheLanes (_mm256_mul_ps (gainDb, _mm256_set1_ps (0.05f)))));
    }
}

// The same steps for eight values at once, with AVX-512: each of 1/c, log c and the powers of two is picked from
// registers that hold the whole table, instead of gathered from memory.
#define KORVI_TARGET_AVX512_FMA __attribute__ ((target ("avx2,fma,avx512f")))
#define KORVI_TARGET_AVX512_FMA_INLINE __attribute__ ((target ("avx2,fma,avx512f"), always_inline)) inline

// The conversions in their zero-masked forms, with every lane kept: the plain ones start from an undefined
// register, which GCC 12 warns about.
constexpr __mmask8 kAllEight = 0xff;

// Entries index[j] (0 ... 15) of a 16-entry table given as its two halves.
KORVI_TARGET_AVX512_FMA_INLINE __m512d pickFromSixteen (__m512d low, __m512d high, __m512i index)
{
    // Bits 0 to 2 of each index pick a lane, and bit 3 picks low or high, which covers all 16
    // rows.
    return _mm512_permutex2var_pd (low, index, high);
}

KORVI_TARGET_AVX512_FMA_INLINE __m256 logOfMantissasEight (__m256i bits)
{
    // _mm512_set_pd lists the highest lane first, so lane i holds row i.
    const __m512d invcLow = _mm512_set_pd (Maths::kLogTable[7][0], Maths::kLogTable[6][0], Maths::kLogTable[5][0],
                                           Maths::kLogTable[4][0], Maths::kLogTable[3][0], Maths::kLogTable[2][0],
                                           Maths::kLogTable[1][0], Maths::kLogTable[0][0]);
    const __m512d invcHigh = _mm512_set_pd (Maths::kLogTable[15][0], Maths::kLogTable[14][0], Maths::kLogTable[13][0],
                                            Maths::kLogTable[12][0], Maths::kLogTable[11][0], Maths::kLogTable[10][0],
                                            Maths::kLogTable[9][0], Maths::kLogTable[8][0]);
    const __m512d logcLow = _mm512_set_pd (Maths::kLogTable[7][1], Maths::kLogTable[6][1], Maths::kLogTable[5][1],
                                           Maths::kLogTable[4][1], Maths::kLogTable[3][1], Maths::kLogTable[2][1],
                                           Maths::kLogTable[1][1], Maths::kLogTable[0][1]);
    const __m512d logcHigh = _mm512_set_pd (Maths::kLogTable[15][1], Maths::kLogTable[14][1], Maths::kLogTable[13][1],
                                            Maths::kLogTable[12][1], Maths::kLogTable[11][1], Maths::kLogTable[10][1],
                                            Maths::kLogTable[9][1], Maths::kLogTable[8][1]);

    const __m256i offset = _mm256_sub_epi32 (bits, _mm256_set1_epi32 ((int) Maths::kLogTableStart));
    // The row numbers are widened to 64 bits because the permutes pick 64-bit lanes.
    const __m512i point = _mm512_maskz_cvtepi32_epi64 (
        kAllEight, _mm256_and_si256 (_mm256_srli_epi32 (offset, 19), _mm256_set1_epi32 (15)));
    const __m512d k = _mm512_maskz_cvtepi32_pd (kAllEight, _mm256_srai_epi32 (offset, 23));
    const __m256i zBits = _mm256_sub_epi32 (bits, _mm256_and_si256 (offset, _mm256_set1_epi32 ((int) 0xff800000)));
    const __m512d z = _mm512_maskz_cvtps_pd (kAllEight, _mm256_castsi256_ps (zBits));
    const __m512d invc = pickFromSixteen (invcLow, invcHigh, point);
    const __m512d logc = pickFromSixteen (logcLow, logcHigh, point);

    const __m512d r = _mm512_fmadd_pd (z, invc, _mm512_set1_pd (-1.0));
    const __m512d y0 = _mm512_fmadd_pd (k, _mm512_set1_pd (Maths::kLn2), logc);
    const __m512d r2 = _mm512_mul_pd (r, r);
    __m512d y = _mm512_fmadd_pd (r, _mm512_set1_pd (Maths::kLogPoly[1]), _mm512_set1_pd (Maths::kLogPoly[2]));
    y = _mm512_fmadd_pd (r2, _mm512_set1_pd (Maths::kLogPoly[0]), y);
    y = _mm512_fmadd_pd (r2, y, _mm512_add_pd (r, y0));
    const __m256 isOne = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (bits, _mm256_set1_epi32 (0x3f800000)));
    return _mm256_andnot_ps (isOne, _mm512_maskz_cvtpd_ps (kAllEight, y));
}

KORVI_TARGET_AVX512_FMA_INLINE __m256 tenToTheEight (__m256 exponent)
{
    const __m512d x = _mm512_mul_pd (_mm512_maskz_cvtps_pd (kAllEight, exponent), _mm512_set1_pd (Maths::kLog2Ten));
    const __m512d shift = _mm512_set1_pd (Maths::kExp2Shift);
    const __m512d shifted = _mm512_add_pd (x, shift);
    const __m512i ki = _mm512_castpd_si512 (shifted);
    const __m512d r = _mm512_sub_pd (x, _mm512_sub_pd (shifted, shift));
    const __m512i index = _mm512_and_si512 (ki, _mm512_set1_epi64 (31));
    // Entries 0 ... 15 and 16 ... 31, then the one bit 4 of the index asks for.
    const __m512i firstHalf = _mm512_permutex2var_epi64 (_mm512_load_si512 (Maths::kExp2Table), index,
                                                         _mm512_load_si512 (Maths::kExp2Table + 8));
    // _mm512_load_si512 needs kExp2Table aligned to 64 bytes. Each permute uses only bits 0 to 3
    // of the index.
    const __m512i secondHalf = _mm512_permutex2var_epi64 (_mm512_load_si512 (Maths::kExp2Table + 16), index,
                                                          _mm512_load_si512 (Maths::kExp2Table + 24));
    // The test mask is set where bit 4 of the index is set, and there the blend takes the entry
    // from the second half.
    const __m512i tableBits = _mm512_mask_blend_epi64 (_mm512_test_epi64_mask (index, _mm512_set1_epi64 (16)),
                                                       firstHalf, secondHalf);
    // The zero-masked shift with every lane kept is the same ki << 47 as on the AVX2 path.
    const __m512d scale = _mm512_castsi512_pd (_mm512_add_epi64 (tableBits, _mm512_maskz_slli_epi64 (kAllEight, ki, 47)));

    const __m512d z = _mm512_fmadd_pd (r, _mm512_set1_pd (Maths::kExp2Poly[0]), _mm512_set1_pd (Maths::kExp2Poly[1]));
    const __m512d r2 = _mm512_mul_pd (r, r);
    __m512d y = _mm512_fmadd_pd (r, _mm512_set1_pd (Maths::kExp2Poly[2]), _mm512_set1_pd (1.0));
    y = _mm512_fmadd_pd (z, r2, y);
    return _mm512_maskz_cvtpd_ps (kAllEight, _mm512_mul_pd (y, scale));
}

KORVI_TARGET_AVX512_FMA_INLINE __m256 log10LanesEight (__m256 peak)
{
    __m256i mantissa;
    const __m256 exponent = exponentsForLog10 (peak, mantissa);
    return log10FromParts (exponent, logOfMantissasEight (mantissa));
}

// The same loop as targetsAvx2Fma, with only the log and power steps taken from registers.
KORVI_TARGET_AVX512_FMA void targetsAvx512Fma (const float* peaks, float* targets, int count)
{
    for (int j = 0; j < count; j += 8)
    {
        const __m256 peak = _mm256_loadu_ps (peaks + j);
        const __m256 levelDb = _mm256_mul_ps (_mm256_set1_ps (20.0f), log10LanesEight (peak));
        const __m256 gainDb = gainDbFor (levelDb);
        _mm256_storeu_ps (
            targets + j,
            gainsFor (peak, levelDb, gainDb, tenToTheEight (_mm256_mul_ps (gainDb, _mm256_set1_ps (0.05f)))));
    }
}

#endif
} // namespace

GainCurveKernel::Entry GainCurveKernel::entryFor (InstructionSet::Path path)
{
#if defined(__x86_64__) || defined(__i386__)
    struct PathKernel
    {
        InstructionSet::Path path;
        Entry entry;
        bool runs;
    };
    // The CPU is queried on the first call only, and the AVX-512 kernel also requires AVX2 and
    // FMA.
    static const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    static const bool avx512 = avx2 && __builtin_cpu_supports ("avx512f");
    const PathKernel kernels[] { { InstructionSet::Path::avx2, targetsAvx2Fma, avx2 },
                                 { InstructionSet::Path::avx512, targetsAvx512Fma, avx512 } };
    for (const auto& kernel : kernels)
        if (kernel.path == path && kernel.runs)
            return kernel.entry;
#else
    (void) path;
#endif
    // Baseline, any path whose features this CPU lacks, and every path on other architectures get
    // no kernel.
    return nullptr;
}
