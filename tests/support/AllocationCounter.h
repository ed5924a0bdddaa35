#pragma once

namespace korvi::test
{
// Counts the heap allocations that its own thread makes while it lives. The program must link
// AllocationCounter.cpp, which replaces the allocator so that every allocation is seen; the sanitizers replace it
// themselves, so their builds cannot use it.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    long count() const;
};
} // namespace korvi::test
