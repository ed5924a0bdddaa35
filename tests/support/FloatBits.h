#pragma once

#include <cstdint>
#include <cstring>

// A float and its bit pattern, for tests that walk floats one by one or compare results bit for bit.
namespace korvi::test
{
inline float floatFromBits (std::uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

inline std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}
} // namespace korvi::test
