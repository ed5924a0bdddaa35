/*
 * Checks GainedDelay against a plain deque per channel, primed with `delay` zeros, so that pushing
 * an input and popping the front yields the sample `delay` older. The first test cycles through
 * blocks of many sizes for 40 rounds, crossing the line's wrap point again and again, and demands
 * bit-equal output after every process call. The second checks that a channel count of one leaves
 * channel 1 alone and that reset empties the line. prepare always comes before process, and no
 * block is longer than the maximum given to prepare.
 */
#include "GainedDelay.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace
{
// The case with delay 0 must return each input times its own gain, and the { 7, 3 } case has a
// delay longer than any of its blocks, so its output always comes from earlier calls.
struct DelayCase
{
    int delay;
    int maximumStretch;
    std::vector<int> stretches; // repeated until the signal runs out
};

// Stretches of every length up to the maximum, across the end of the line many times, against a plain queue:
// each output sample is the input `delay` samples older (silence before the start) times its own gain, on both
// channels independently.
TEST (GainedDelay, DelaysEachSampleAndAppliesItsGainWhateverTheStretches)
{
    const DelayCase cases[] = {
        { 5, 8, { 1, 8, 3, 7, 2 } }, { 240, 256, { 256, 13, 255, 1, 100 } }, { 1, 1, { 1 } }, { 0, 4, { 4, 1, 3 } },
        { 7, 3, { 3, 2 } },
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE ("delay " + std::to_string (testCase.delay) + ", stretches up to "
                      + std::to_string (testCase.maximumStretch));
        GainedDelay delay;
        delay.prepare (testCase.delay, testCase.maximumStretch);
        std::deque<float> reference[2];
        for (auto& line : reference)
            line.assign ((size_t) testCase.delay, 0.0f);

        int sample = 0;
        for (int round = 0; round < 40; ++round)
            for (const int count : testCase.stretches)
            {
                std::vector<float> audio[2] = { std::vector<float> ((size_t) count), std::vector<float> ((size_t) count) };
                std::vector<float> gains ((size_t) count);
                for (int i = 0; i < count; ++i, ++sample)
                {
                    // Channel 0 carries the running sample index, so an off-by-one shows as a
                    // wrong value; gains cycle through 1, 1/2, ..., 1/7, so a gain paired with the
                    // wrong sample also differs.
                    audio[0][(size_t) i] = (float) sample;
                    audio[1][(size_t) i] = -0.5f * (float) sample;
                    gains[(size_t) i] = 1.0f / (float) (1 + sample % 7);
                }
                float* const channels[2] = { audio[0].data(), audio[1].data() };
                std::vector<float> expected[2];
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < count; ++i)
                    {
                        // Push before reading the front: with a delay of 0 the sample just pushed
                        // comes straight back out.
                        reference[c].push_back (audio[c][(size_t) i]);
                        expected[c].push_back (reference[c].front() * gains[(size_t) i]);
                        reference[c].pop_front();
                    }
                // process overwrites the buffers in place, which is why the expected output was
                // taken from them first.
                delay.process (channels, 2, gains.data(), count);
                ASSERT_EQ (audio[0], expected[0]) << "at sample " << sample;
                ASSERT_EQ (audio[1], expected[1]) << "at sample " << sample;
            }
    }
}

TEST (GainedDelay, MonoLeavesTheSecondChannelAloneAndResetSilencesTheLine)
{
    GainedDelay delay;
    delay.prepare (2, 4);
    std::vector<float> left { 1.0f, 2.0f, 3.0f, 4.0f }, right { 9.0f, 9.0f, 9.0f, 9.0f };
    const std::vector<float> unity (4, 1.0f);
    float* const channels[2] = { left.data(), right.data() };
    delay.process (channels, 1, unity.data(), 4);
    // Delay 2 gives 0, 0, 1, 2 and leaves 3 and 4 in the line; without the reset below, the next
    // block would start 3, 4 instead of 0, 0.
    EXPECT_EQ (left, (std::vector<float> { 0.0f, 0.0f, 1.0f, 2.0f }));
    EXPECT_EQ (right, (std::vector<float> (4, 9.0f)));

    delay.reset();
    left = { 5.0f, 6.0f, 7.0f, 8.0f };
    delay.process (channels, 1, unity.data(), 4);
    EXPECT_EQ (left, (std::vector<float> { 0.0f, 0.0f, 5.0f, 6.0f }));
}
} // namespace
