// The media framework's threads: each runs its body on a named thread of its own, what the body
// held is gone once it counts as ended, and joinAll waits for them within its bound (and not at
// all on one of them, which would wait for itself).
#include "mf/threads.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <pthread.h>

namespace {

using namespace std::chrono_literals;
using zul::platform::PlatformThreads;

TEST(PlatformThreadsTest, ABodyRunsOnANamedThreadAndIsJoinedOnceEnded) {
  ASSERT_TRUE(PlatformThreads::joinAll(5s));
  std::promise<std::string> seen;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  ASSERT_EQ(PlatformThreads::start("zul-test",
                                   [&seen, held = std::move(held)] {
                                     char name[16] = {};
                                     pthread_getname_np(pthread_self(), name, sizeof name);
                                     seen.set_value(std::string(name) +
                                                    (PlatformThreads::onOne() ? "+" : "-"));
                                   }),
            S_OK);
  EXPECT_EQ(seen.get_future().get(), "zul-test+");
  EXPECT_FALSE(PlatformThreads::onOne());
  EXPECT_TRUE(PlatformThreads::joinAll(5s));
  EXPECT_EQ(PlatformThreads::countForTesting(), 0u);
  EXPECT_TRUE(watch.expired()) << "what the body held went with it";
}

TEST(PlatformThreadsTest, JoinAllWaitsAtMostItsBoundAndNotOnAThreadOfItsOwn) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> inner;
  ASSERT_EQ(PlatformThreads::start("zul-test",
                                   [released, &inner] {
                                     const auto before = std::chrono::steady_clock::now();
                                     const bool joined = PlatformThreads::joinAll(5s);
                                     inner.set_value(
                                         !joined && std::chrono::steady_clock::now() - before < 1s);
                                     released.wait();
                                   }),
            S_OK);
  EXPECT_TRUE(inner.get_future().get()) << "false at once on a thread of its own";
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(PlatformThreads::joinAll(50ms)) << "the thread still runs";
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(PlatformThreads::countForTesting(), 1u);
  release.set_value();
  EXPECT_TRUE(PlatformThreads::joinAll(5s));
  EXPECT_EQ(PlatformThreads::countForTesting(), 0u);
}

}  // namespace
