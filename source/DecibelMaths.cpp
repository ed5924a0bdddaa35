/*
 * log10 splits x into a power of two and a mantissa near 1, takes the mantissa's natural log from
 * logOfMantissa (a 16-point table and a short polynomial) and scales it to base 10; tenToThe
 * rewrites 10^y as 2^(y log2 10) and builds that from a 32-entry table and a polynomial. Both work
 * in double with fixed fma steps, so results do not depend on the C library's log10f or powf.
 */
#include "DecibelMaths.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Reinterprets bits through memcpy, which is defined where a pointer cast is not.
template <class To, class From>
To bitCast (From from)
{
    static_assert (sizeof (To) == sizeof (From));
    To to;
    std::memcpy (&to, &from, sizeof to);
    return to;
}
} // namespace

float DecibelMaths::logOfMantissa (std::uint32_t bits)
{
    // log 1 is exactly 0, also where rounding goes downwards.
    if (bits == 0x3f800000)
        return 0.0f;
    // Bits 19 to 22 of the offset pick the point; the arithmetic shift gives k, negative below the
    // first interval; removing k from the exponent leaves z near that point.
    const std::uint32_t offset = bits - kLogTableStart;
    const auto point = (offset >> 19) % 16;
    const auto k = static_cast<double> (static_cast<std::int32_t> (offset) >> 23);
    const auto z = static_cast<double> (bitCast<float> (bits - (offset & 0xff800000u)));
    const double invc = kLogTable[point][0];
    const double logc = kLogTable[point][1];

    // z / c - 1 in one rounding, and k ln 2 + log c.
    const double r = std::fma (z, invc, -1.0);
    const double y0 = std::fma (k, kLn2, logc);
    const double r2 = r * r;
    // Sums to y0 + r + r^2 (P2 + P1 r + P0 r^2).
    double y = std::fma (r, kLogPoly[1], kLogPoly[2]);
    y = std::fma (r2, kLogPoly[0], y);
    y = std::fma (r2, y, r + y0);
    return static_cast<float> (y);
}

float DecibelMaths::log10 (float x)
{
    auto bits = bitCast<std::uint32_t> (x);
    int exponent = 0;
    // Zero of either sign gives minus infinity, negatives NaN, infinity and NaN themselves via x +
    // x.
    if ((bits & 0x7fffffffu) == 0)
        return -std::numeric_limits<float>::infinity();
    if ((bits >> 31) != 0)
        return std::numeric_limits<float>::quiet_NaN();
    if (bits >= 0x7f800000u)
        return x + x;
    if (bits < 0x00800000u)
    {
        // Subnormal: scaled into the normal range.
        exponent = -25;
        // Scaled by 2^25, so the exponent count starts 25 lower.
        bits = bitCast<std::uint32_t> (x * 0x1p25f);
    }
    exponent += static_cast<int> (bits >> 23) - 127;
    // Below one the mantissa is taken in [0.5, 1): x = 0.75 gives exponent -1 and e = 0, so the
    // result is log (0.75) / ln 10 alone.
    const int belowOne = exponent < 0 ? 1 : 0;
    const std::uint32_t mantissaBits = (bits & 0x007fffffu) | (static_cast<std::uint32_t> (0x7f - belowOne) << 23);
    const auto e = static_cast<float> (exponent + belowOne);
    // The low parts are summed first; the exact e times high part goes last.
    return (logOfMantissa (mantissaBits) * kOneOverLnTen + e * kLog10OfTwoLow) + e * kLog10OfTwoHigh;
}

float DecibelMaths::tenToThe (float y)
{
    const double x = static_cast<double> (y) * kLog2Ten;
    // The negated test also sends NaN to std::pow.
    if (! (std::abs (x) < 126.0))
        return std::pow (10.0f, y);
    // Adding the shift rounds x to k / 32 with k in the low bits; r is the remainder, at most 1/64
    // in size.
    const double shifted = x + kExp2Shift;
    const auto k = bitCast<std::uint64_t> (shifted);
    const double r = x - (shifted - kExp2Shift);
    // k << 47 adds the whole part of k / 32 to the exponent field.
    const double scale = bitCast<double> (kExp2Table[k % 32] + (k << 47));

    const double z = std::fma (r, kExp2Poly[0], kExp2Poly[1]);
    const double r2 = r * r;
    double p = std::fma (r, kExp2Poly[2], 1.0);
    p = std::fma (z, r2, p);
    return static_cast<float> (p * scale);
}
