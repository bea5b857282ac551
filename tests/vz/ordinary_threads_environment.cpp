// Every analyzer test runs its engines' threads in the ordinary scheduling class, so that a reader
// on the virtual clock cannot starve the test's own thread on a machine with few cores.
#include <gtest/gtest.h>

#include "ordinary_threads.h"

namespace {

class OrdinaryThreadsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { KeepThreadsOrdinary(); }
};

[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new OrdinaryThreadsEnvironment);

}  // namespace
