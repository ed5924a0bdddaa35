#pragma once

#include "Lanes.h"

// One step of eight band-passes side by side, one per lane, each with b1 = 0 and b2 = -b0 as every band-pass of
// the cookbook's and of the framework's has. Kept as -z1 and -z2, the step y = b0 x + z1; z1 = z2 - a1 y;
// z2 = -b0 x - a2 y takes three multiplies. It gives the same y as the five-multiply form for finite input, or a
// zero of the other sign where that gives a zero, which the magnitude or square taken of y cancels. Returns y.
KORVI_ALWAYS_INLINE Lanes stepBandPasses (Lanes& minusZ1, Lanes& minusZ2, Lanes b0, Lanes a1, Lanes a2, Lanes input)
{
    const Lanes scaledInput = b0 * input;
    const Lanes y = scaledInput - minusZ1;
    minusZ1 = minusZ2 + a1 * y;
    minusZ2 = scaledInput + a2 * y;
    return y;
}
