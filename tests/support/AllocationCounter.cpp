/*
 * Counts heap allocations per thread by replacing the C allocation functions and every global
 * operator new with versions that bump a thread-local tally, then forward to glibc's internal
 * entry points. AllocationCounter's constructor zeroes the tally and switches counting on for its
 * thread, count() reads it, and the destructor switches it off. Frees and deletes pass straight to
 * std::free and are never counted.
 */
#include "AllocationCounter.h"

#include <cerrno>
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
// Thread-local, so allocations on other threads, such as the message thread, never reach a counter
// living on the audio thread.
thread_local bool countingThisThread = false;
thread_local long allocationsOnThisThread = 0;

void noteAllocation()
{
    if (countingThisThread)
        ++allocationsOnThisThread;
}
} // namespace

extern "C" void* malloc (size_t size)
{
    noteAllocation();
    // Forwarding to __libc_malloc rather than malloc avoids calling back into this replacement,
    // which would recurse without end.
    return __libc_malloc (size);
}
extern "C" void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}
extern "C" void* realloc (void* p, size_t size)
{
    noteAllocation();
    // Each call counts once, whatever p is, including a shrink or a null pointer.
    return __libc_realloc (p, size);
}
extern "C" void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
extern "C" int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteAllocation();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}

void* operator new (size_t size)
{
    noteAllocation();
    if (auto* p = __libc_malloc (size))
        return p;
    throw std::bad_alloc();
}
// Delegates to the scalar form, so one array allocation counts once, not twice.
void* operator new[] (size_t size) { return operator new (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}
void* operator new (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    return __libc_memalign ((size_t) alignment, size);
}
void* operator new[] (size_t size, std::align_val_t alignment) { return operator new (size, alignment); }
// Releases are not counted: the tally measures only requests for memory.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }

namespace korvi::test
{
AllocationCounter::AllocationCounter()
{
    allocationsOnThisThread = 0;
    countingThisThread = true;
}

AllocationCounter::~AllocationCounter() { countingThisThread = false; }

long AllocationCounter::count() const { return allocationsOnThisThread; }
} // namespace korvi::test
