#include "failing_allocation.h"

#include <cstdlib>
#include <new>

#include "sim_driver_call.h"

namespace {

thread_local uint64_t t_allocationsLeft = 0;  // 0: disarmed
thread_local bool t_failed = false;

void* Allocate(std::size_t size)
{
    if (t_allocationsLeft != 0 && !SimDriverCallInProgress() && --t_allocationsLeft == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

namespace failing_allocation {

void FailNth(uint64_t nth)
{
    t_failed = false;
    t_allocationsLeft = nth;
}

bool Disarm()
{
    t_allocationsLeft = 0;
    return t_failed;
}

}  // namespace failing_allocation

// The standard library's array and nothrow forms, and the sized deletes, all come down to these.
void* operator new(std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
