// Allocation failure on demand, for checking that no allocation failure leaves an export as an
// exception. The test program's global operator new fails the Nth allocation made on the arming
// thread, not counting those of the simulated driver; other threads (engine threads, the
// simulators' servers) are never affected.
#pragma once

#include <cstdint>

namespace failing_allocation {

// From now on, the `nth` allocation on this thread (1 = the next one) throws std::bad_alloc.
void FailNth(uint64_t nth);
// Disarms; true when the armed failure was thrown since FailNth.
bool Disarm();

}  // namespace failing_allocation
