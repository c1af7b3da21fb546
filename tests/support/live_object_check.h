// A test fixture that fails the test when a scenario leaves platform objects alive.
#pragma once

#include <gtest/gtest.h>

#include <zulplatform/platform.h>

namespace zul::test {

// Records PlatformLiveObjects() when the test starts and expects the same count when it ends.
class LiveObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { liveAtStart_ = PlatformLiveObjects(); }
  void TearDown() override {
    EXPECT_EQ(PlatformLiveObjects(), liveAtStart_) << "the scenario leaked platform objects";
  }

 private:
  ULONG liveAtStart_ = 0;
};

}  // namespace zul::test
