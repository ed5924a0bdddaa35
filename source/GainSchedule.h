#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The gains still to come for the samples in a delay line: slot k ahead of the current one holds the gain of the
// sample that leaves the delay k samples from now. A reduction is written ahead as a raised-cosine ramp down to
// its target, complete when the sample that asked for it leaves, and held as long as the stage needs; every
// sample takes the gain due, which frees its slot (back to 1). Where reductions overlap, the deeper one counts.
//
// A hold always reaches the farthest slot, and a stage may ask for one every sample, so holds are not written
// slot by slot: a slot's gain is the lowest of the holds that cover it, which are found when it falls due from
// the holds of the last slotsAhead samples, kept in a queue of rising targets (a sliding-window minimum).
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
    // Slots first ... slotsAhead (the farthest) lowered to target.
    void holdToFarthest (int first, float target)
    {
        if (first <= slotsAhead)
            holds.push ({ now + first, now + slotsAhead, target });
    }
    // The farthest slot alone lowered to target.
    void lowerFarthest (float target)
    {
        float& slot = slots[static_cast<std::size_t> (farthest())];
        slot = std::min (slot, target);
    }
    // The gain due now; frees its slot and moves on by one sample.
    float takeDue()
    {
        float due = slots[static_cast<std::size_t> (position)];
        slots[static_cast<std::size_t> (position)] = 1.0f;
        if (! holds.empty())
            due = std::min (due, holds.lowestCovering (now));
        position = position + 1 == size ? 0 : position + 1;
        ++now;
        // Only "has the last ramp run out" matters, so the count stops there instead of overflowing in long
        // sessions.
        if (samplesSinceRamp <= slotsAhead)
            ++samplesSinceRamp;
        return due;
    }

private:
    struct Hold
    {
        std::int64_t first, last; // the slots it covers, counted in samples since reset
        float target;
    };

    // Holds in the order they were asked for, not yet due, and those now due, whose targets rise from front to
    // back: a hold behind a lower, later one can never count again, since that one covers every slot it still
    // covers. Both are rings sized in prepare.
    class HoldQueue
    {
    public:
        void prepare (int capacity);
        void clear() { pendingCount = dueCount = 0; }
        bool empty() const { return pendingCount == 0 && dueCount == 0; }
        void push (const Hold& hold)
        {
            pending[wrap (pendingFront + pendingCount)] = hold;
            ++pendingCount;
        }
        // The lowest target of the holds that cover the slot.
        float lowestCovering (std::int64_t slot);

    private:
        std::size_t wrap (std::size_t index) const { return index >= ring.size() ? index - ring.size() : index; }
        std::vector<Hold> pending, ring;
        std::size_t pendingFront = 0, pendingCount = 0, dueFront = 0, dueCount = 0;
    };

    int farthest() const { return position + slotsAhead - (position + slotsAhead >= size ? size : 0); }
    template <typename Value>
    void lowerSlots (int first, int last, Value&& value);

    std::vector<float> slots;
    HoldQueue holds;
    std::int64_t now = 0; // the current slot, counted in samples since reset
    std::vector<float> ramp;
    int size = 1;
    int slotsAhead = 0;
    int rampLength = 0;
    float retriggerRatio = 1.0f;
    int position = 0;
    int samplesSinceRamp = 1;
    float lastRampTarget = 1.0f;
};
