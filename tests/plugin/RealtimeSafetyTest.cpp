/*
 * Checks first that AllocationCounter notices heap allocations, then that running audio through a
 * prepared processor and releasing its resources makes none, for several channel counts, block
 * patterns and gains.
 */
#include "AllocationCounter.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using korvi::test::AllocationCounter;

TEST (RealtimeSafety, CounterSeesAllocations)
{
    AllocationCounter counter;
    auto* vector = new std::vector<float> (100);
    delete vector;
    // At least two allocations are expected: the vector object itself and its storage for 100
    // floats.
    EXPECT_GE (counter.count(), 2);
}

TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    struct Row
    {
        int channels;
        int preparedBlock;
        std::initializer_list<int> blocks;
        float gainDb;
    };
    const Row rows[] = {
        { 2, 512, { 512 }, 24.0f },
        { 1, 512, { 512 }, 12.0f },
        { 2, 256, { 1, 7, 64, 256, 100, 2048 }, 24.0f }, // including a block longer than announced
        { 2, 512, { 0, 512 }, 0.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.channels);
        korvi::test::PreparedProcessor host (48000.0, row.preparedBlock, row.channels, row.gainDb);
        auto signal = korvi::test::makeNoise (row.channels, 48000, 4.0f, 77);
        // A NaN placed in the input makes the non-finite input path run under the counter too.
        signal.setSample (0, 1234, std::numeric_limits<float>::quiet_NaN());

        // The counter starts only after the host is prepared and the noise is made, so only
        // processing and release are counted.
        AllocationCounter counter;
        host.processInBlocks (signal, row.blocks);
        host.processor.releaseResources();
        EXPECT_EQ (counter.count(), 0);
    }
}
