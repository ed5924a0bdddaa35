#pragma once

#include <cstdint>

// log10f and powf (10, y), for decibels that shape the audio: the limiter's gain curve and the shaver's band layout.
//
// They are the steps and tables of glibc 2.36's builds of log10f, logf and powf for CPUs with FMA (logf and powf
// from Arm's optimized-routines, MIT licence), written out here so that the output does not hang on the C library
// or the CPU: glibc 2.41's log10f rounds otherwise for about one float in sixteen, and glibc takes other builds on
// CPUs without FMA. Where the CPU has no FMA, std::fma gives the same bits, more slowly.
class DecibelMaths
{
public:
    // log10 (x) for any float, with log10f's results for zero, negative and non-finite x.
    static float log10 (float x);

    // 10^y, for |y log2 10| < 126: every y the chain asks for. Other y are the C library's.
    static float tenToThe (float y);

    // logf (x) for the bits of an x in [0.5, 2): what log10 builds on.
    static float logOfMantissa (std::uint32_t bits);

    // log10 (x) = e log10 (2) + logf (m) / ln 10 for x = 2^e m, with m in [1, 2), or in [0.5, 1) for x below 1;
    // log10 (2) in two parts, of which the first times any e is exact.
    static constexpr float kLog10OfTwoHigh = 0x1.344100p-2f;
    static constexpr float kLog10OfTwoLow = 0x1.a84fb6p-21f;
    static constexpr float kOneOverLnTen = 0x1.bcb7b2p-2f;

    // logf: m = 2^k z, with z near c, one of 16 points; log m = k ln 2 + log c + log1p (z / c - 1). {1/c, log c}.
    // clang-format off
    static constexpr double kLogTable[16][2] = {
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
    static constexpr std::uint32_t kLogTableStart = 0x3f330000; // the bits of the first point's interval's start
    static constexpr double kLn2 = 0x1.62e42fefa39efp-1;
    static constexpr double kLogPoly[3] = { -0x1.00ea348b88334p-2, 0x1.5575b0be00b6ap-2, -0x1.ffffef20a4123p-2 };

    // powf (10, y) = exp2 (y log2 10), with log2 10 as powf's own log2 step finds it for 10, a few bits off the
    // rounded true value, which is part of powf's result. exp2: 2^(k/32) from the table (with k << 47 taken off,
    // so that adding k << 47 back gives the right exponent), times a polynomial in the rest.
    static constexpr double kLog2Ten = 0x1.a934f0979b22dp+1;
    // clang-format off
    alignas (64) static constexpr std::uint64_t kExp2Table[32] = {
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
    static constexpr double kExp2Shift = 0x1.8p+47; // 1.5 * 2^52 / 32: adding it rounds to a multiple of 1/32
    static constexpr double kExp2Poly[3] = { 0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1 };
};
