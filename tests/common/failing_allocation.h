// Allocation failure on demand, for checking that no allocation failure leaves an export as an
// exception. The test program's global operator new fails the Nth allocation made on the arming
// thread; other threads (engine threads, the simulators' servers) are never affected. Generic test
// machinery, linked into both libraries' test programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace failing_allocation {

// From now on, the `nth` allocation on this thread (1 = the next one) throws std::bad_alloc.
void FailNth(uint64_t nth);
// Disarms; true when the armed failure was thrown since FailNth.
bool Disarm();

// What a run of an export with a failing allocation must answer.
struct StatusRule {
    int noError;
    // Whether a run whose allocation failed may still report noError (an export that gives up
    // only an optional part of its work); an error status below noError is required otherwise.
    bool failedRunMayReportNoError;
    uint64_t mostAllocations;
    // Allocations made while this answers true are not counted: a simulated peripheral's own
    // bookkeeping on the caller's thread, which the shipped one does not have. Null: none.
    bool (*exempt)() = nullptr;
};

// Runs `call` with its 1st, 2nd, ... allocation failing, until a run completes without reaching
// the failure; `cleanUp` runs after each failed run. No run may let an exception out; a failed run
// must report an error (as `rule` says); the run that completes must succeed (a warning, above
// noError, counts as success). Reports through GoogleTest.
void FailEachAllocationOf(const std::string& name, const StatusRule& rule, const std::function<int()>& call,
                          const std::function<void()>& cleanUp);

// A case's name as a GoogleTest parameter name: its letters and digits.
std::string TestNameOf(const std::string& caseName);

}  // namespace failing_allocation
