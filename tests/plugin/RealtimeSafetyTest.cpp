#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// Every heap allocation of this program goes through these replacements, so a test can count what one
// thread allocates while it runs the audio path.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
thread_local bool countingThisThread = false;
thread_local long allocationsOnThisThread = 0;

void noteAllocation()
{
    if (countingThisThread)
        ++allocationsOnThisThread;
}

struct AllocationCounter
{
    AllocationCounter() { allocationsOnThisThread = 0; countingThisThread = true; }
    ~AllocationCounter() { countingThisThread = false; }
    long count() const { return allocationsOnThisThread; }
};
} // namespace

extern "C" void* malloc (size_t size) { noteAllocation(); return __libc_malloc (size); }
extern "C" void* calloc (size_t count, size_t size) { noteAllocation(); return __libc_calloc (count, size); }
extern "C" void* realloc (void* p, size_t size) { noteAllocation(); return __libc_realloc (p, size); }
extern "C" void* aligned_alloc (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
extern "C" int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteAllocation();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}

void* operator new (size_t size) { noteAllocation(); if (auto* p = __libc_malloc (size)) return p; throw std::bad_alloc(); }
void* operator new[] (size_t size) { return operator new (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (size); }
void* operator new (size_t size, std::align_val_t alignment) { noteAllocation(); return __libc_memalign ((size_t) alignment, size); }
void* operator new[] (size_t size, std::align_val_t alignment) { return operator new (size, alignment); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }

TEST (RealtimeSafety, CounterSeesAllocations)
{
    AllocationCounter counter;
    auto* vector = new std::vector<float> (100);
    delete vector;
    EXPECT_GE (counter.count(), 2);
}

TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    struct Row { int channels; int preparedBlock; std::initializer_list<int> blocks; float gainDb; };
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
        signal.setSample (0, 1234, std::numeric_limits<float>::quiet_NaN());

        AllocationCounter counter;
        host.processInBlocks (signal, row.blocks);
        host.processor.releaseResources();
        EXPECT_EQ (counter.count(), 0);
    }
}
