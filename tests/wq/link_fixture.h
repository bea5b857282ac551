// One simulated generator and the serial link to it, for tests of the link itself. Every request
// the link sent must have been well formed.
#pragma once

#include <gtest/gtest.h>

#include "simulated_generator.h"
#include "wq_usbio.h"

namespace wqtest {

class LinkFixture : public ::testing::Test {
protected:
    LinkFixture() : m_generator(wqsim::UncalibratedFlash(4711)), m_link(SerialPort::Open(m_generator.SlavePath())) {}

    void TearDown() override { EXPECT_EQ(m_generator.ProtocolErrors(), 0); }

    wqsim::SimulatedGenerator m_generator;
    UsbInterface m_link;
};

}  // namespace wqtest
