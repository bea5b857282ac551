/*
 * Swaps the test program's global operator new for a counting one that fails on demand, while
 * operator delete frees with std::free to match its malloc. FailNth arms a per-thread countdown
 * and Disarm reads back whether it fired; because the counter is thread_local, only allocations on
 * the arming thread are counted. FailEachAllocationOf drives the sweep: for n = 1, 2, ... it arms
 * failure n, runs the call and disarms. It checks the status after each run and stops at the first
 * run that finishes before reaching its failure.
 */
#include "failing_allocation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <new>

namespace {

thread_local uint64_t t_allocationsLeft = 0;  // 0: disarmed
thread_local bool t_failed = false;
thread_local bool (*t_exempt)() = nullptr;  // read only on the arming thread

void* Allocate(std::size_t size)
{
    // Only counted allocations step the countdown. With FailNth(3) the counter goes 3 → 2 → 1 → 0,
    // and the third allocation throws. The counter is then 0, so later allocations go through.
    if (t_allocationsLeft != 0 && (t_exempt == nullptr || !t_exempt()) && --t_allocationsLeft == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    // Asking malloc for at least one byte means a null result always stands for real exhaustion.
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

void FailEachAllocationOf(const std::string& name, const StatusRule& rule, const std::function<int()>& call,
                          const std::function<void()>& cleanUp)
{
    for (uint64_t nth = 1; nth <= rule.mostAllocations; ++nth) {
        int status = rule.noError;
        bool escaped = false;
        t_exempt = rule.exempt;
        FailNth(nth);
        try {
            status = call();
        } catch (...) {
            escaped = true;
        }
        // Disarmed before any assertion, since GoogleTest's messages allocate on this thread.
        const bool failed = Disarm();
        t_exempt = nullptr;
        ASSERT_FALSE(escaped) << name << ": an exception left the export when allocation " << nth << " failed";
        // The run needed fewer than nth allocations, so every earlier failure point has been
        // covered.
        if (!failed) {
            EXPECT_GE(status, rule.noError) << name << " without a failure";
            return;
        }
        if (rule.failedRunMayReportNoError) {
            EXPECT_LE(status, rule.noError) << name << " reported a warning when allocation " << nth << " failed";
        } else {
            EXPECT_LT(status, rule.noError) << name << " reported success when allocation " << nth << " failed";
        }
        cleanUp();
        // cleanUp may itself fail fatally, and going on would build on a broken state.
        if (::testing::Test::HasFatalFailure()) return;
    }
    FAIL() << name << " made more than " << rule.mostAllocations << " allocations";
}

std::string TestNameOf(const std::string& caseName)
{
    std::string name;
    for (const char ch : caseName) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    }
    return name;
}

}  // namespace failing_allocation

// The standard library's array and nothrow forms, and the sized deletes, all come down to these.
void* operator new(std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
