#include "GainSchedule.h"

#include "DspHelpers.h"

#include <algorithm>

void GainSchedule::prepare (int newSlotsAhead, int newRampLength, float newRetriggerRatio)
{
    slotsAhead = std::max (newSlotsAhead, 0);
    size = slotsAhead + 1;
    rampLength = std::clamp (newRampLength, 1, std::max (slotsAhead, 1));
    retriggerRatio = newRetriggerRatio;
    slots.assign ((size_t) size, 1.0f);
    // Holds asked for in the last slotsAhead samples, and the one asked for now.
    holds.prepare (slotsAhead + 2);
    fillRaisedCosineRamp (ramp, rampLength);
    reset();
}

void GainSchedule::reset()
{
    std::fill (slots.begin(), slots.end(), 1.0f);
    holds.clear();
    position = 0;
    now = 0;
    samplesSinceRamp = slotsAhead + 1;
    lastRampTarget = 1.0f;
}

// Lowers slots first ... last ahead to value (k) where that is lower: up to the end of the ring, then on from its
// start, without a division per slot.
template <typename Value>
void GainSchedule::lowerSlots (int first, int last, Value&& value)
{
    int start = position + first;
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

void GainSchedule::HoldQueue::prepare (int capacity)
{
    pending.assign ((size_t) capacity, Hold {});
    ring.assign ((size_t) capacity, Hold {});
    clear();
}

float GainSchedule::HoldQueue::lowestCovering (std::int64_t slot)
{
    // Holds that reach this slot join the rising queue, which first lets go of those at or above their target.
    while (pendingCount > 0 && pending[pendingFront].first <= slot)
    {
        const Hold hold = pending[pendingFront];
        pendingFront = wrap (pendingFront + 1);
        --pendingCount;
        while (dueCount > 0 && ring[wrap (dueFront + dueCount - 1)].target >= hold.target)
            --dueCount;
        ring[wrap (dueFront + dueCount)] = hold;
        ++dueCount;
    }
    // Holds that ended before this slot leave from the front, where the oldest are.
    while (dueCount > 0 && ring[dueFront].last < slot)
    {
        dueFront = wrap (dueFront + 1);
        --dueCount;
    }
    return dueCount > 0 ? ring[dueFront].target : 1.0f;
}
