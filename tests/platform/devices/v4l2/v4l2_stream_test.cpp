// V4L2 streaming against the fake: buffers round trip through the driver queue, cancel, loss.
#include <chrono>
#include <future>
#include <thread>

#include <zulplatform/mf.h>

#include "v4l2_fixture.h"

namespace zul::test {
namespace {

using platform::FrameRef;
using platform::FrameStream;
using namespace std::chrono_literals;

constexpr size_t kYuy2Index = 4;  // YUY2 640x480 at 30 in laptopNode()'s formats

timeval at(long seconds, long micros) { return timeval{seconds, micros}; }

class V4l2StreamTest : public V4l2Test {
 protected:
  std::unique_ptr<FrameStream> open(platform::V4l2StreamSettings settings = {}) {
    fake_->addNode(laptopNode());
    platform::Camera& camera = onlyCamera(settings);
    std::unique_ptr<FrameStream> stream;
    EXPECT_EQ(camera.openStream(kYuy2Index, &stream), S_OK);
    return stream;
  }
};

TEST_F(V4l2StreamTest, FramesReferenceDriverBuffersAndQueueThemBackWhenReleased) {
  auto stream = open();
  ASSERT_TRUE(stream);
  EXPECT_TRUE(fake_->streaming("video0"));
  EXPECT_EQ(fake_->queuedBuffers("video0"), 4u);
  EXPECT_EQ(fake_->interval("video0").denominator, 30u);

  ASSERT_TRUE(fake_->fillBuffer("video0", 0x11, 614400, at(100, 500000), 7));
  ASSERT_TRUE(fake_->fillBuffer("video0", 0x22, 614400, at(100, 533333), 8));
  ASSERT_TRUE(fake_->fillBuffer("video0", 0x33, 614400, at(100, 566666), 9, /*corrupted=*/true));
  ASSERT_TRUE(fake_->fillBuffer("video0", 0x44, 614400, at(100, 633333), 11));  // 10 dropped
  FrameRef first, second, third;
  ASSERT_EQ(stream->nextFrame(&first), S_OK);
  ASSERT_EQ(stream->nextFrame(&second), S_OK);
  ASSERT_EQ(stream->nextFrame(&third), S_OK);

  EXPECT_EQ(first->data[0], 0x11);
  EXPECT_EQ(first->length, 614400u);
  EXPECT_GE(first->capacity, first->length);
  EXPECT_EQ(first->pitch, 640 * 2 + 64);
  EXPECT_EQ(first->width, 640u);
  EXPECT_EQ(first->height, 480u);
  EXPECT_TRUE(first->subtype == MFVideoFormat_YUY2);
  EXPECT_EQ(first->timestamp, 0);
  EXPECT_EQ(first->sequence, 0u);
  EXPECT_EQ(second->data[0], 0x22);
  EXPECT_EQ(second->timestamp, 333330);
  EXPECT_EQ(second->sequence, 1u);
  EXPECT_EQ(third->data[0], 0x44) << "the corrupted buffer is skipped";
  EXPECT_EQ(third->timestamp, 1333330);
  EXPECT_EQ(third->sequence, 4u) << "the gap shows the dropped frame";

  EXPECT_EQ(fake_->queuedBuffers("video0"), 1u) << "the corrupted buffer went straight back";
  second.reset();
  EXPECT_EQ(fake_->queuedBuffers("video0"), 2u);
  FrameRef copy = first;
  first.reset();
  EXPECT_EQ(fake_->queuedBuffers("video0"), 2u) << "a second reference keeps the buffer";
  copy.reset();
  third.reset();
  EXPECT_EQ(fake_->queuedBuffers("video0"), 4u);
}

TEST_F(V4l2StreamTest, CancelWakesAWaitingNextFrame) {
  auto stream = open();
  ASSERT_TRUE(stream);
  auto waiting = std::async(std::launch::async, [&] {
    FrameRef frame;
    return stream->nextFrame(&frame);
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "waits for a frame";
  stream->cancel();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), MF_E_OPERATION_CANCELLED);
  ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, 0), 0));
  FrameRef frame;
  EXPECT_EQ(stream->nextFrame(&frame), MF_E_OPERATION_CANCELLED);
  EXPECT_FALSE(frame);
}

// The non-blocking calls: nothing filled is S_FALSE at once; waitReady ends when the driver
// fills a buffer, on wake() (the stream goes on) and at its limit.
TEST_F(V4l2StreamTest, TryNextFrameNeverWaitsAndWaitReadyEndsOnFillWakeOrLimit) {
  auto stream = open();
  ASSERT_TRUE(stream);
  FrameRef frame;
  EXPECT_EQ(stream->tryNextFrame(&frame), S_FALSE);
  EXPECT_EQ(frame, nullptr);

  auto before = std::chrono::steady_clock::now();
  stream->waitReady(before + 20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 15ms) << "nothing to wake it";

  stream->wake();
  before = std::chrono::steady_clock::now();
  stream->waitReady(before + 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(stream->tryNextFrame(&frame), S_FALSE) << "a wake is not a cancel";

  auto filler = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(20ms);
    return fake_->fillBuffer("video0", 0x5A, 100, at(1, 0), 0);
  });
  before = std::chrono::steady_clock::now();
  stream->waitReady(before + 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  ASSERT_TRUE(filler.get());
  ASSERT_EQ(stream->tryNextFrame(&frame), S_OK);
  EXPECT_EQ(frame->data[0], 0x5A);
}

TEST_F(V4l2StreamTest, DeviceLossEndsAWaitingAndEveryLaterNextFrame) {
  auto stream = open();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, 0), 0));
  FrameRef held;
  ASSERT_EQ(stream->nextFrame(&held), S_OK);
  auto waiting = std::async(std::launch::async, [&] {
    FrameRef frame;
    return stream->nextFrame(&frame);
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  fake_->loseDevice("video0");
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  FrameRef frame;
  EXPECT_EQ(stream->nextFrame(&frame), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  held.reset();  // the QBUF fails on the lost device; the frame still lets go
  stream.reset();
}

TEST_F(V4l2StreamTest, AFrameOutlivesItsStreamWithoutTouchingTheClosedStream) {
  auto stream = open();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(fake_->fillBuffer("video0", 0x5A, 100, at(1, 0), 0));
  FrameRef frame;
  ASSERT_EQ(stream->nextFrame(&frame), S_OK);
  stream.reset();
  EXPECT_FALSE(fake_->streaming("video0"));
  EXPECT_EQ(frame->data[frame->length - 1], 0x5A) << "the memory stays mapped while held";
  const size_t queues = fake_->ioctlCount(VIDIOC_QBUF);
  frame.reset();
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_QBUF), queues) << "no buffer goes back to a closed stream";
  EXPECT_EQ(fake_->openFds(), 0);
  EXPECT_EQ(fake_->mappings(), 0u);
}

TEST_F(V4l2StreamTest, AConsumerHoldingEveryBufferGetsOneBackOrPoolEmpty) {
  platform::V4l2StreamSettings settings;
  settings.poolWait = 200ms;
  auto stream = open(settings);
  ASSERT_TRUE(stream);
  std::vector<FrameRef> held(4);
  for (UINT32 i = 0; i < 4; ++i) {
    ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, i), i));
    ASSERT_EQ(stream->nextFrame(&held[i]), S_OK);
  }
  FrameRef frame;
  EXPECT_EQ(stream->nextFrame(&frame), MF_E_SAMPLEALLOCATOR_EMPTY);

  auto waiting = std::async(std::launch::async, [&] { return stream->nextFrame(&frame); });
  std::this_thread::sleep_for(20ms);
  held[0].reset();  // back in the driver queue: nextFrame waits for the driver again
  ASSERT_TRUE(fake_->fillBuffer("video0", 0x77, 100, at(1, 9), 4));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), S_OK);
  EXPECT_EQ(frame->data[0], 0x77);
}

TEST_F(V4l2StreamTest, OpenFailuresLeaveNothingBehind) {
  fake_->addNode(laptopNode());
  platform::Camera& camera = onlyCamera();
  const struct {
    unsigned long request;
    int error;
    HRESULT hr;
  } cases[] = {
      {VIDIOC_S_FMT, EBUSY, HRESULT_FROM_WIN32(ERROR_BUSY)},
      {VIDIOC_REQBUFS, ENOMEM, E_OUTOFMEMORY},
      {VIDIOC_QBUF, EIO, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
      {VIDIOC_STREAMON, ENODEV, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
  };
  for (const auto& c : cases) {
    fake_->failIoctl(c.request, c.error);
    std::unique_ptr<FrameStream> stream;
    EXPECT_EQ(camera.openStream(kYuy2Index, &stream), c.hr) << c.error;
    EXPECT_FALSE(stream);
    EXPECT_EQ(fake_->openFds(), 0);
    EXPECT_EQ(fake_->mappings(), 0u);
  }
  std::unique_ptr<FrameStream> stream;
  EXPECT_EQ(camera.openStream(camera.formats().size(), &stream), E_INVALIDARG);

  ASSERT_EQ(camera.openStream(kYuy2Index, &stream), S_OK);
  std::unique_ptr<FrameStream> second;
  EXPECT_EQ(camera.openStream(0, &second), HRESULT_FROM_WIN32(ERROR_BUSY))
      << "one stream owns the device";
  stream.reset();
  EXPECT_EQ(camera.openStream(0, &second), S_OK) << "free again once the stream is closed";
}

}  // namespace
}  // namespace zul::test
