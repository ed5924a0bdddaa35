#include "GainCurveKernel.h"

#include "LookAheadLimiter.h"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
// logf: x = 2^k z, with z near c, one of 16 points; log x = k ln 2 + log c + log1p (z / c - 1). {1/c, log c}.
// clang-format off
alignas (32) const double kLogTable[16][2] = {
    { 0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2 },
    { 0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2 },
    { 0x1.49539f0f010b0p+0, -0x1.01eae7f513a67p-2 },
    { 0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3 },
    { 0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3 },
    { 0x1.25e227b0b8ea0p+0, -0x1.1aa2bc79c8100p-3 },
    { 0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4 },
    { 0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4 },
    { 0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5 },
    { 0x1.0000000000000p+0, 0x0.0p+0 },
    { 0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5 },
    { 0x1.ca4b31f026aa0p-1, 0x1.c5e53aa362eb4p-4 },
    { 0x1.b2036576afce6p-1, 0x1.526e57720db08p-3 },
    { 0x1.9c2d163a1aa2dp-1, 0x1.bc2860d224770p-3 },
    { 0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2 },
    { 0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2 },
};
// clang-format on
const double kLn2 = 0x1.62e42fefa39efp-1;
const double kLogPoly[3] = { -0x1.00ea348b88334p-2, 0x1.5575b0be00b6ap-2, -0x1.ffffef20a4123p-2 };

// powf (10, y) = exp2 (y log2 10). exp2: 2^(k/32) from the table (with k << 47 taken off, so that adding k << 47
// back gives the right exponent), times a polynomial in the rest.
// clang-format off
alignas (64) const std::uint64_t kExp2Table[32] = {
    0x3ff0000000000000ull, 0x3fefd9b0d3158574ull, 0x3fefb5586cf9890full, 0x3fef9301d0125b51ull,
    0x3fef72b83c7d517bull, 0x3fef54873168b9aaull, 0x3fef387a6e756238ull, 0x3fef1e9df51fdee1ull,
    0x3fef06fe0a31b715ull, 0x3feef1a7373aa9cbull, 0x3feedea64c123422ull, 0x3feece086061892dull,
    0x3feebfdad5362a27ull, 0x3feeb42b569d4f82ull, 0x3feeab07dd485429ull, 0x3feea47eb03a5585ull,
    0x3feea09e667f3bcdull, 0x3fee9f75e8ec5f74ull, 0x3feea11473eb0187ull, 0x3feea589994cce13ull,
    0x3feeace5422aa0dbull, 0x3feeb737b0cdc5e5ull, 0x3feec49182a3f090ull, 0x3feed503b23e255dull,
    0x3feee89f995ad3adull, 0x3feeff76f2fb5e47ull, 0x3fef199bdd85529cull, 0x3fef3720dcef9069ull,
    0x3fef5818dcfba487ull, 0x3fef7c97337b9b5full, 0x3fefa4afa2a490daull, 0x3fefd0765b6e4540ull,
};
// clang-format on
const double kExp2Shift = 0x1.8p+47; // 1.5 * 2^52 / 32: adding it rounds to a multiple of 1/32
const double kExp2Poly[3] = { 0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1 };

// log2 (10) as powf's own log2 step finds it: 10 = 2^3 * 1.25, with 1.25 near its table's point 13.
double log2OfTen()
{
    const double invc = 0x1.9c2d163a1aa2dp-1;
    const double logc = 0x1.40645f0c6651cp-2;
    const double poly[5] = { 0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2, -0x1.7154748bef6c8p-1,
                             0x1.71547652ab82bp+0 };
    const double r = std::fma (1.25, invc, -1.0);
    const double y0 = 3.0 + logc;
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double y = std::fma (r, poly[0], poly[1]);
    const double p = std::fma (r, poly[2], poly[3]);
    const double q = std::fma (r2, p, std::fma (r, poly[4], y0));
    return std::fma (y, r4, q);
}
const double kLog2Ten = log2OfTen();

#if defined(__x86_64__) || defined(__i386__)
#define KORVI_TARGET_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#define KORVI_TARGET_AVX2_FMA_INLINE __attribute__ ((target ("avx2,fma"), always_inline)) inline

// glibc's logf for four x in [0.5, 2), given as their bits; as floats.
KORVI_TARGET_AVX2_FMA_INLINE __m128 logOfMantissas (__m128i bits)
{
    const __m128i offset = _mm_sub_epi32 (bits, _mm_set1_epi32 (0x3f330000));
    const __m128i point = _mm_and_si128 (_mm_srli_epi32 (offset, 19), _mm_set1_epi32 (15));
    const __m256d k = _mm256_cvtepi32_pd (_mm_srai_epi32 (offset, 23));
    const __m128i zBits = _mm_sub_epi32 (bits, _mm_and_si128 (offset, _mm_set1_epi32 ((int) 0xff800000)));
    const __m256d z = _mm256_cvtps_pd (_mm_castsi128_ps (zBits));
    const __m128i row = _mm_slli_epi32 (point, 1);
    // The masked gathers start from defined registers, which keeps the compiler's warnings quiet.
    const __m256d all = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    const __m256d invc = _mm256_mask_i32gather_pd (_mm256_setzero_pd(), &kLogTable[0][0], row, all, 8);
    const __m256d logc = _mm256_mask_i32gather_pd (_mm256_setzero_pd(), &kLogTable[0][1], row, all, 8);

    const __m256d r = _mm256_fmadd_pd (z, invc, _mm256_set1_pd (-1.0));
    const __m256d y0 = _mm256_fmadd_pd (k, _mm256_set1_pd (kLn2), logc);
    const __m256d r2 = _mm256_mul_pd (r, r);
    __m256d y = _mm256_fmadd_pd (r, _mm256_set1_pd (kLogPoly[1]), _mm256_set1_pd (kLogPoly[2]));
    y = _mm256_fmadd_pd (r2, _mm256_set1_pd (kLogPoly[0]), y);
    y = _mm256_fmadd_pd (r2, y, _mm256_add_pd (r, y0));
    // log 1 is exactly 0.
    const __m128 isOne = _mm_castsi128_ps (_mm_cmpeq_epi32 (bits, _mm_set1_epi32 (0x3f800000)));
    return _mm_andnot_ps (isOne, _mm256_cvtpd_ps (y));
}

// glibc's powf (10, y) for four y with |y log2 10| < 126; as floats.
KORVI_TARGET_AVX2_FMA_INLINE __m128 tenToThe (__m128 exponent)
{
    const __m256d x = _mm256_mul_pd (_mm256_cvtps_pd (exponent), _mm256_set1_pd (kLog2Ten));
    const __m256d shift = _mm256_set1_pd (kExp2Shift);
    const __m256d shifted = _mm256_add_pd (x, shift);
    const __m256i ki = _mm256_castpd_si256 (shifted);
    const __m256d r = _mm256_sub_pd (x, _mm256_sub_pd (shifted, shift));
    const __m256i index = _mm256_and_si256 (ki, _mm256_set1_epi64x (31));
    const __m256i tableBits = _mm256_mask_i64gather_epi64 (
        _mm256_setzero_si256(), reinterpret_cast<const long long*> (kExp2Table), index, _mm256_set1_epi64x (-1), 8);
    const __m256d scale = _mm256_castsi256_pd (_mm256_add_epi64 (tableBits, _mm256_slli_epi64 (ki, 47)));

    const __m256d z = _mm256_fmadd_pd (r, _mm256_set1_pd (kExp2Poly[0]), _mm256_set1_pd (kExp2Poly[1]));
    const __m256d r2 = _mm256_mul_pd (r, r);
    __m256d y = _mm256_fmadd_pd (r, _mm256_set1_pd (kExp2Poly[2]), _mm256_set1_pd (1.0));
    y = _mm256_fmadd_pd (z, r2, y);
    return _mm256_cvtpd_ps (_mm256_mul_pd (y, scale));
}

// log10f as glibc's fdlibm code finds it: peak = 2^e x with x in [1, 2), or in [0.5, 1) below 1;
// log10 (peak) = e log10 (2) + log (x) / ln (10), with log10 (2) in two parts. For positive, finite peaks.
// The exponents e, and the bits of the x.
KORVI_TARGET_AVX2_FMA_INLINE __m256 exponentsForLog10 (__m256 peak, __m256i& mantissaBits)
{
    const __m256i bits = _mm256_castps_si256 (peak);
    const __m256i e = _mm256_sub_epi32 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (127));
    const __m256i belowOne = _mm256_srli_epi32 (e, 31);
    mantissaBits = _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi32 (0x7fffff)),
                                    _mm256_slli_epi32 (_mm256_sub_epi32 (_mm256_set1_epi32 (0x7f), belowOne), 23));
    return _mm256_cvtepi32_ps (_mm256_add_epi32 (e, belowOne));
}

KORVI_TARGET_AVX2_FMA_INLINE __m256 log10FromParts (__m256 exponent, __m256 logOfMantissa)
{
    return _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (logOfMantissa, _mm256_set1_ps (0x1.bcb7b2p-2f)),
                                         _mm256_mul_ps (exponent, _mm256_set1_ps (0x1.a84fb6p-21f))),
                          _mm256_mul_ps (exponent, _mm256_set1_ps (0x1.344100p-2f)));
}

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
    const __m256 aboveKneeStart = _mm256_sub_ps (levelDb, _mm256_set1_ps (LookAheadLimiter::kKneeLowerDb));
    const __m256 kneeDb = _mm256_mul_ps (_mm256_xor_ps (aboveKneeStart, _mm256_set1_ps (-0.0f)), aboveKneeStart);
    const __m256 overDb = _mm256_sub_ps (_mm256_set1_ps (LookAheadLimiter::kThresholdDb), levelDb);
    return _mm256_blendv_ps (overDb, kneeDb,
                             _mm256_cmp_ps (levelDb, _mm256_set1_ps (LookAheadLimiter::kKneeUpperDb), _CMP_LT_OQ));
}

KORVI_TARGET_AVX2_FMA_INLINE __m256 gainsFor (__m256 peak, __m256 levelDb, __m256 gainDb, __m256 power)
{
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
    for (int j = 0; j < count; j += 8)
    {
        const __m256 peak = _mm256_loadu_ps (peaks + j);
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
    return _mm512_permutex2var_pd (low, index, high);
}

KORVI_TARGET_AVX512_FMA_INLINE __m256 logOfMantissasEight (__m256i bits)
{
    const __m512d invcLow = _mm512_set_pd (kLogTable[7][0], kLogTable[6][0], kLogTable[5][0], kLogTable[4][0],
                                           kLogTable[3][0], kLogTable[2][0], kLogTable[1][0], kLogTable[0][0]);
    const __m512d invcHigh = _mm512_set_pd (kLogTable[15][0], kLogTable[14][0], kLogTable[13][0], kLogTable[12][0],
                                            kLogTable[11][0], kLogTable[10][0], kLogTable[9][0], kLogTable[8][0]);
    const __m512d logcLow = _mm512_set_pd (kLogTable[7][1], kLogTable[6][1], kLogTable[5][1], kLogTable[4][1],
                                           kLogTable[3][1], kLogTable[2][1], kLogTable[1][1], kLogTable[0][1]);
    const __m512d logcHigh = _mm512_set_pd (kLogTable[15][1], kLogTable[14][1], kLogTable[13][1], kLogTable[12][1],
                                            kLogTable[11][1], kLogTable[10][1], kLogTable[9][1], kLogTable[8][1]);

    const __m256i offset = _mm256_sub_epi32 (bits, _mm256_set1_epi32 (0x3f330000));
    const __m512i point = _mm512_maskz_cvtepi32_epi64 (
        kAllEight, _mm256_and_si256 (_mm256_srli_epi32 (offset, 19), _mm256_set1_epi32 (15)));
    const __m512d k = _mm512_maskz_cvtepi32_pd (kAllEight, _mm256_srai_epi32 (offset, 23));
    const __m256i zBits = _mm256_sub_epi32 (bits, _mm256_and_si256 (offset, _mm256_set1_epi32 ((int) 0xff800000)));
    const __m512d z = _mm512_maskz_cvtps_pd (kAllEight, _mm256_castsi256_ps (zBits));
    const __m512d invc = pickFromSixteen (invcLow, invcHigh, point);
    const __m512d logc = pickFromSixteen (logcLow, logcHigh, point);

    const __m512d r = _mm512_fmadd_pd (z, invc, _mm512_set1_pd (-1.0));
    const __m512d y0 = _mm512_fmadd_pd (k, _mm512_set1_pd (kLn2), logc);
    const __m512d r2 = _mm512_mul_pd (r, r);
    __m512d y = _mm512_fmadd_pd (r, _mm512_set1_pd (kLogPoly[1]), _mm512_set1_pd (kLogPoly[2]));
    y = _mm512_fmadd_pd (r2, _mm512_set1_pd (kLogPoly[0]), y);
    y = _mm512_fmadd_pd (r2, y, _mm512_add_pd (r, y0));
    const __m256 isOne = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (bits, _mm256_set1_epi32 (0x3f800000)));
    return _mm256_andnot_ps (isOne, _mm512_maskz_cvtpd_ps (kAllEight, y));
}

KORVI_TARGET_AVX512_FMA_INLINE __m256 tenToTheEight (__m256 exponent)
{
    const __m512d x = _mm512_mul_pd (_mm512_maskz_cvtps_pd (kAllEight, exponent), _mm512_set1_pd (kLog2Ten));
    const __m512d shift = _mm512_set1_pd (kExp2Shift);
    const __m512d shifted = _mm512_add_pd (x, shift);
    const __m512i ki = _mm512_castpd_si512 (shifted);
    const __m512d r = _mm512_sub_pd (x, _mm512_sub_pd (shifted, shift));
    const __m512i index = _mm512_and_si512 (ki, _mm512_set1_epi64 (31));
    // Entries 0 ... 15 and 16 ... 31, then the one bit 4 of the index asks for.
    const __m512i firstHalf = _mm512_permutex2var_epi64 (_mm512_load_si512 (kExp2Table), index,
                                                         _mm512_load_si512 (kExp2Table + 8));
    const __m512i secondHalf = _mm512_permutex2var_epi64 (_mm512_load_si512 (kExp2Table + 16), index,
                                                          _mm512_load_si512 (kExp2Table + 24));
    const __m512i tableBits = _mm512_mask_blend_epi64 (_mm512_test_epi64_mask (index, _mm512_set1_epi64 (16)),
                                                       firstHalf, secondHalf);
    const __m512d scale = _mm512_castsi512_pd (_mm512_add_epi64 (tableBits, _mm512_maskz_slli_epi64 (kAllEight, ki, 47)));

    const __m512d z = _mm512_fmadd_pd (r, _mm512_set1_pd (kExp2Poly[0]), _mm512_set1_pd (kExp2Poly[1]));
    const __m512d r2 = _mm512_mul_pd (r, r);
    __m512d y = _mm512_fmadd_pd (r, _mm512_set1_pd (kExp2Poly[2]), _mm512_set1_pd (1.0));
    y = _mm512_fmadd_pd (z, r2, y);
    return _mm512_maskz_cvtpd_ps (kAllEight, _mm512_mul_pd (y, scale));
}

KORVI_TARGET_AVX512_FMA_INLINE __m256 log10LanesEight (__m256 peak)
{
    __m256i mantissa;
    const __m256 exponent = exponentsForLog10 (peak, mantissa);
    return log10FromParts (exponent, logOfMantissasEight (mantissa));
}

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

// The kernels' logarithms and powers of ten of eight values.
KORVI_TARGET_AVX2_FMA void logsAndPowersAvx2 (const float* peaks, const float* exponents, float* logs, float* powers)
{
    _mm256_storeu_ps (logs, log10Lanes (_mm256_loadu_ps (peaks)));
    _mm256_storeu_ps (powers, tenToTheLanes (_mm256_loadu_ps (exponents)));
}

KORVI_TARGET_AVX512_FMA void logsAndPowersAvx512 (const float* peaks, const float* exponents, float* logs, float* powers)
{
    _mm256_storeu_ps (logs, log10LanesEight (_mm256_loadu_ps (peaks)));
    _mm256_storeu_ps (powers, tenToTheEight (_mm256_loadu_ps (exponents)));
}

// Whether this machine's log10f and powf are the ones a kernel repeats: a glibc of another version, or a CPU on
// which glibc takes its builds without FMA, would compute other bits. Checked on peaks from 0.9 to about 4e6 and
// on exponents of ten from -5 to 0, which almost every last-bit difference of another build would show.
bool agreesWithTheLibrary (void (*logsAndPowers) (const float*, const float*, float*, float*))
{
    constexpr int kChecks = 4096;
    for (int j = 0; j < kChecks; j += 8)
    {
        float peaks[8], exponents[8], logs[8], powers[8];
        for (int k = 0; k < 8; ++k)
        {
            peaks[k] = 0.9f * std::exp2 (static_cast<float> (j + k) / 200.0f);
            exponents[k] = -5.0f * static_cast<float> (j + k) / kChecks;
        }
        logsAndPowers (peaks, exponents, logs, powers);
        for (int k = 0; k < 8; ++k)
            if (logs[k] != std::log10 (peaks[k]) || powers[k] != std::pow (10.0f, exponents[k]))
                return false;
    }
    return true;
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
    static const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")
        && agreesWithTheLibrary (logsAndPowersAvx2);
    static const bool avx512 = avx2 && __builtin_cpu_supports ("avx512f") && agreesWithTheLibrary (logsAndPowersAvx512);
    const PathKernel kernels[] { { InstructionSet::Path::avx2, targetsAvx2Fma, avx2 },
                                 { InstructionSet::Path::avx512, targetsAvx512Fma, avx512 } };
    for (const auto& kernel : kernels)
        if (kernel.path == path && kernel.runs)
            return kernel.entry;
#else
    (void) path;
#endif
    return nullptr;
}
