#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The gains still to come for the samples in a delay line: slot k ahead of the current one holds the gain of the
// sample that leaves the delay k samples from now. A reduction is written ahead as a raised-cosine ramp down to
// its target, complete when the sample that asked for it leaves, and held as long as the stage needs; every
// sample takes the gain due, which frees its slot (back to 1). Where reductions overlap, the deeper one counts.
class GainSchedule
{
public:
    // Slots up to `slotsAhead` ahead; ramps `rampLength` slots long; a new ramp is only started for a target
    // below `retriggerRatio` times the last ramp's, or once the last ramp has run out.
    void prepare (int slotsAhead, int rampLength, float retriggerRatio);
    void reset();

    // Whether target lies below what the farthest slot holds (which the current sample would otherwise get).
    bool lowers (float target) const { return target < slots[static_cast<std::size_t> (farthest())]; }
    bool startsNewRamp (float target) const
    {
        return target < lastRampTarget * retriggerRatio || samplesSinceRamp > slotsAhead;
    }

    // Slots 0 ... rampLength down along the ramp towards target: nothing changes for the sample due now, and
    // target is reached exactly rampLength slots ahead.
    void rampDown (float target);
    // Slots first ... slotsAhead (the farthest) lowered to target, for first at or past the ramp's end. A stage
    // may ask for a hold every sample; since holds alone write past the ramp (a schedule uses either holds or
    // lowerFarthest) and all reach the farthest slot, the gains there never fall with distance, and the work
    // stops at the first slot, counted back from the farthest, that already lies at or below target.
    void holdToFarthest (int first, float target);
    // The farthest slot alone lowered to target.
    void lowerFarthest (float target)
    {
        float& slot = slots[static_cast<std::size_t> (farthest())];
        slot = std::min (slot, target);
    }
    // The gain due now; frees its slot and moves on by one sample.
    float takeDue()
    {
        const float due = slots[static_cast<std::size_t> (position)];
        slots[static_cast<std::size_t> (position)] = 1.0f;
        position = position + 1 == size ? 0 : position + 1;
        // Only "has the last ramp run out" matters, so the count stops there instead of overflowing in long
        // sessions.
        if (samplesSinceRamp <= slotsAhead)
            ++samplesSinceRamp;
        return due;
    }

private:
    int farthest() const { return position + slotsAhead - (position + slotsAhead >= size ? size : 0); }
    template <typename Value>
    void lowerSlots (int first, int last, Value&& value);

    std::vector<float> slots;
    std::vector<float> ramp;
    int size = 1;
    int slotsAhead = 0;
    int rampLength = 0;
    float retriggerRatio = 1.0f;
    int position = 0;
    int samplesSinceRamp = 1;
    float lastRampTarget = 1.0f;
};
