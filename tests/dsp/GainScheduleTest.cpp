#include "DspHelpers.h"
#include "GainSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
// The schedule written out slot by slot: slot k ahead is future[k].
struct PlainSchedule
{
    std::vector<float> future, ramp;
    int rampLength;

    PlainSchedule (int slotsAhead, int length) : future ((size_t) slotsAhead + 1, 1.0f), rampLength (length)
    {
        fillRaisedCosineRamp (ramp, rampLength);
    }
    void lower (int k, float value) { future[(size_t) k] = std::min (future[(size_t) k], value); }
    void rampDown (float target)
    {
        for (int k = 0; k <= rampLength; ++k)
            lower (k, 1.0f + (target - 1.0f) * ramp[(size_t) k]);
    }
    void holdToFarthest (int first, float target)
    {
        for (int k = first; k < (int) future.size(); ++k)
            lower (k, target);
    }
    float takeDue()
    {
        const float due = future.front();
        future.erase (future.begin());
        future.push_back (1.0f);
        return due;
    }
};
} // namespace

// A hold stops at the first slot, counted back from the farthest, that needs no change; whatever the mix of ramps,
// holds from either start and gaps, every due gain equals the plain schedule's, where each hold lowers all its
// slots.
TEST (GainSchedule, DueGainsEqualThoseOfHoldsWrittenSlotBySlot)
{
    struct Case
    {
        int slotsAhead, rampLength, seed;
    };
    for (const Case& c : { Case { 211, 96, 1 }, Case { 20, 8, 2 }, Case { 5, 5, 3 }, Case { 1, 1, 4 } })
    {
        SCOPED_TRACE ("slots ahead " + std::to_string (c.slotsAhead) + ", ramp " + std::to_string (c.rampLength));
        GainSchedule schedule;
        schedule.prepare (c.slotsAhead, c.rampLength, 0.99426007f);
        PlainSchedule plain (c.slotsAhead, c.rampLength);
        std::mt19937 random ((unsigned) c.seed);
        std::uniform_real_distribution<float> depth (0.3f, 1.0f);
        for (int step = 0; step < 20000; ++step)
        {
            // Busy stretches, where nearly every sample asks for something, alternate with quiet ones.
            const bool busy = (step / 500) % 2 == 0;
            const int choice = (int) (random() % (busy ? 4u : 40u));
            const float target = depth (random);
            if (choice == 0)
            {
                schedule.rampDown (target);
                plain.rampDown (target);
                schedule.holdToFarthest (c.rampLength + 1, target);
                plain.holdToFarthest (c.rampLength + 1, target);
            }
            else if (choice == 1 || choice == 2)
            {
                schedule.holdToFarthest (c.rampLength, target);
                plain.holdToFarthest (c.rampLength, target);
            }
            ASSERT_EQ (schedule.takeDue(), plain.takeDue()) << "step " << step;
        }

        // A reset forgets every hold.
        schedule.holdToFarthest (0, 0.5f);
        schedule.reset();
        for (int k = 0; k <= c.slotsAhead; ++k)
            ASSERT_EQ (schedule.takeDue(), 1.0f);
    }
}
