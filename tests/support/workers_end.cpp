// A test binary ends the way the program ends: after every session worker
// its tests told to finish (by dropping a handle) has ended and been joined.
// A worker still running when the process exits would find the libraries it
// uses torn down under it; one that never ends fails the binary here.
#include <gtest/gtest.h>

#include <chrono>

#include "session/workers.h"

namespace {

class WorkersEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_TRUE(remote::wait_for_workers(std::chrono::steady_clock::now() + std::chrono::seconds(60)))
        << remote::running_workers() << " session workers still run after the last test";
  }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new WorkersEnd);

}  // namespace
