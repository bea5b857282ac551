// The in-process serial port of the tests (serial_port_in_process.cpp).
#pragma once

namespace wqsim {

// True on a thread while it runs in the in-process port, the simulated generator's answer
// included: allocations made then are the stand-in's bookkeeping, which the shipped port does not
// have.
bool InsideSerialStandIn();

}  // namespace wqsim
