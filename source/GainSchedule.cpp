/*
 * Builds and writes the ring of future gains. prepare sizes the ring and the ramp, then clears
 * them through reset. rampDown and holdToFarthest write ahead of the position through the ring's
 * wrap-around, and where slots overlap the lower gain is kept.
 */
#include "GainSchedule.h"

#include "DspHelpers.h"

#include <algorithm>

void GainSchedule::prepare (int newSlotsAhead, int newRampLength, float newRetriggerRatio)
{
    slotsAhead = std::max (newSlotsAhead, 0);
    size = slotsAhead + 1;
    // The ramp is kept between 1 and slotsAhead slots, and is 1 even when slotsAhead is 0, so
    // fillRaisedCosineRamp never divides by zero.
    rampLength = std::clamp (newRampLength, 1, std::max (slotsAhead, 1));
    retriggerRatio = newRetriggerRatio;
    slots.assign ((size_t) size, 1.0f);
    fillRaisedCosineRamp (ramp, rampLength);
    reset();
}

void GainSchedule::reset()
{
    std::fill (slots.begin(), slots.end(), 1.0f);
    position = 0;
    // Past slotsAhead, so the first target after reset starts a ramp whatever its ratio.
    samplesSinceRamp = slotsAhead + 1;
    lastRampTarget = 1.0f;
}

// Lowers slots first ... last ahead to value (k) where that is lower: up to the end of the ring, then on from its
// start, without a division per slot.
template <typename Value>
void GainSchedule::lowerSlots (int first, int last, Value&& value)
{
    int start = position + first;
    // Since first is at most slotsAhead and position is below size, one subtraction wraps the
    // start.
    start -= start >= size ? size : 0;
    const int count = last - first + 1;
    const int beforeWrap = std::min (count, size - start);
    float* ring = slots.data();
    for (int i = 0; i < beforeWrap; ++i)
        ring[start + i] = std::min (ring[start + i], value (first + i));
    for (int i = beforeWrap; i < count; ++i)
        ring[i - beforeWrap] = std::min (ring[i - beforeWrap], value (first + i));
}

void GainSchedule::rampDown (float target)
{
    lowerSlots (0, rampLength, [&] (int k) { return 1.0f + (target - 1.0f) * ramp[(size_t) k]; });
    samplesSinceRamp = 0;
    lastRampTarget = target;
}

void GainSchedule::holdToFarthest (int first, float target)
{
    int index = farthest();
    // Walks back from the farthest slot and stops at the first one already at or below target.
    for (int k = slotsAhead; k >= first && target < slots[(size_t) index]; --k)
    {
        slots[(size_t) index] = target;
        index = index == 0 ? size - 1 : index - 1;
    }
}
