// FramePool: a handed-out frame describes its buffer, keeps the pool alive, and gives its slot back
// exactly once, on the last release, from whichever thread releases it.
#include "devices/frame_pool.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zul::platform {
namespace {

// The slots given back, kept outside the pool so that they can be read after it is gone.
struct ReturnLog {
  std::mutex mutex;
  std::vector<size_t> slots;

  std::vector<size_t> read() {
    std::lock_guard lock(mutex);
    return slots;
  }
};

class RecordingPool final : public FramePool {
 public:
  explicit RecordingPool(ReturnLog* log) : log_(log) {}

 private:
  void returnBuffer(size_t slot, bool /*exposed*/) override {
    std::lock_guard lock(log_->mutex);
    log_->slots.push_back(slot);
  }

  ReturnLog* log_;
};

TEST(FramePool, TheLastCopyGivesTheSlotBackOnceEvenAfterTheStreamLetGo) {
  ReturnLog log;
  auto pool = std::make_shared<RecordingPool>(&log);
  BYTE memory[16] = {};
  FrameBuffer buffer;
  buffer.data = memory;
  buffer.length = sizeof memory;
  buffer.sequence = 7;

  FrameRef frame;
  ASSERT_EQ(pool->handOut(buffer, 3, &frame), S_OK);
  EXPECT_EQ(frame->data, memory);
  EXPECT_EQ(frame->length, sizeof memory);
  EXPECT_EQ(frame->sequence, 7u);

  std::weak_ptr<RecordingPool> watch = pool;
  pool.reset();  // the stream is gone; its frames still hold the pool
  ASSERT_FALSE(watch.expired());

  FrameRef copy = frame;
  frame.reset();
  EXPECT_TRUE(log.read().empty()) << "a copy is still held";
  std::thread([held = std::move(copy)]() mutable { held.reset(); }).join();
  EXPECT_EQ(log.read(), std::vector<size_t>{3});
  EXPECT_TRUE(watch.expired()) << "the last frame released the pool";
}

TEST(FramePool, EachHandoutReturnsItsOwnSlot) {
  ReturnLog log;
  auto pool = std::make_shared<RecordingPool>(&log);
  FrameRef a, b;
  ASSERT_EQ(pool->handOut(FrameBuffer{}, 0, &a), S_OK);
  ASSERT_EQ(pool->handOut(FrameBuffer{}, 1, &b), S_OK);
  b.reset();
  a.reset();
  EXPECT_EQ(log.read(), (std::vector<size_t>{1, 0}));
}

// A slot's record is reused: handed out again after it came back, it describes the new frame and
// comes back again, once each time.
TEST(FramePool, ASlotThatCameBackIsHandedOutAgain) {
  ReturnLog log;
  auto pool = std::make_shared<RecordingPool>(&log);
  FrameBuffer buffer;
  for (UINT64 n = 0; n < 3; ++n) {
    buffer.sequence = n;
    FrameRef frame;
    ASSERT_EQ(pool->handOut(buffer, 2, &frame), S_OK);
    EXPECT_EQ(frame->sequence, n);
    FrameRef copy = frame;
    FrameRef moved = std::move(copy);
    EXPECT_EQ(log.read().size(), n) << "held twice over";
  }
  EXPECT_EQ(log.read(), (std::vector<size_t>{2, 2, 2}));
}

}  // namespace
}  // namespace zul::platform
