// V4L2 streaming against the fake: buffers round trip through the driver queue, cancel, loss.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <poll.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>
#include <zulplatform/mf_capture.h>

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
  EXPECT_EQ(first->captureTime, 100 * 10'000'000LL + 500000 * 10) << "the driver's monotonic time";
  EXPECT_EQ(first->sequence, 0u);
  EXPECT_EQ(first->droppedFrames, 0u);
  EXPECT_EQ(first->corruptedFrames, 0u);
  EXPECT_EQ(second->data[0], 0x22);
  EXPECT_EQ(second->timestamp, 333330);
  EXPECT_EQ(second->sequence, 1u);
  EXPECT_EQ(third->data[0], 0x44) << "the corrupted buffer is skipped";
  EXPECT_EQ(third->timestamp, 1333330);
  EXPECT_EQ(third->sequence, 4u) << "the gap shows the dropped frame";
  EXPECT_EQ(third->droppedFrames, 1u) << "10 is dropped; the corrupted 9 is not";
  EXPECT_EQ(third->corruptedFrames, 1u);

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

// The counts each frame carries: sequence gaps as drops (a repeated first number is none), and
// corrupted buffers, which are not handed out.
TEST_F(V4l2StreamTest, DropsAndCorruptedBuffersAreCountedPerStream) {
  struct Buffer {
    UINT32 sequence;
    bool corrupted;
  };
  const struct {
    const char* what;
    std::vector<Buffer> buffers;
    UINT32 dropped, corrupted;  // as the last frame reports them
  } cases[] = {
      {"consecutive", {{0, false}, {1, false}, {2, false}}, 0, 0},
      {"first number twice (vivid under emulation)", {{0, false}, {0, false}, {1, false}}, 0, 0},
      {"half dropped", {{4, false}, {6, false}, {8, false}, {10, false}}, 3, 0},
      {"corrupted buffers take their numbers",
       {{0, false}, {1, true}, {2, true}, {3, false}},
       0,
       2},
      {"both", {{0, true}, {1, false}, {5, true}, {6, false}}, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_ = std::make_shared<FakeV4l2System>();
    auto stream = open();
    ASSERT_TRUE(stream);
    FrameRef last;
    for (const Buffer& b : c.buffers) {
      ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, 0), b.sequence, b.corrupted));
      if (b.corrupted) continue;
      last.reset();
      ASSERT_EQ(stream->nextFrame(&last), S_OK);
    }
    EXPECT_EQ(last->droppedFrames, c.dropped);
    EXPECT_EQ(last->corruptedFrames, c.corrupted);
    last.reset();
    stream.reset();
    cameras_.clear();
  }
}

// Each failure while streaming reaches the waiting read once, with its own HRESULT, and every
// later read gets it at once; nothing hangs, and the stream closes cleanly after.
TEST_F(V4l2StreamTest, StreamingFailuresEndTheWaitingReadWithTheirOwnResult) {
  const struct {
    const char* what;
    std::function<void(FakeV4l2System&, FrameRef&)> inject;
    HRESULT expected;
  } cases[] = {
      {"stall: no frame with buffers queued", [](FakeV4l2System&, FrameRef&) {},
       HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
      {"fatal streaming error", [](FakeV4l2System& f, FrameRef&) { f.failStreaming("video0"); },
       HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
      {"lost device", [](FakeV4l2System& f, FrameRef&) { f.loseDevice("video0"); },
       HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
      {"node unplugged", [](FakeV4l2System& f, FrameRef&) { f.unplug("video0"); },
       HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
      {"refused QBUF of a released frame",
       [](FakeV4l2System& f, FrameRef& held) {
         f.failIoctl(VIDIOC_QBUF, EINVAL);
         held.reset();
       },
       HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_ = std::make_shared<FakeV4l2System>();
    platform::V4l2StreamSettings settings;
    settings.stallWait = 300ms;  // more than 4 intervals at 30 fps
    auto stream = open(settings);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, 0), 0));
    FrameRef held;
    ASSERT_EQ(stream->nextFrame(&held), S_OK);
    const auto started = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] {
      FrameRef frame;
      return stream->nextFrame(&frame);
    });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    c.inject(*fake_, held);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), c.expected);
    if (c.expected == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms) << "not before the stall wait";
    }
    FrameRef frame;
    EXPECT_EQ(stream->nextFrame(&frame), c.expected) << "the stream stays ended";
    held.reset();
    stream.reset();
    cameras_.clear();
    EXPECT_EQ(fake_->openFds(), 0);
    EXPECT_EQ(fake_->mappings(), 0u);
  }
}

// Frames held by the consumer past the stall wait are no stall: the wait counts from when the
// driver got a buffer back.
TEST_F(V4l2StreamTest, StallWaitCountsOnlyWhileTheDriverHoldsBuffers) {
  platform::V4l2StreamSettings settings;
  settings.stallWait = 200ms;
  auto stream = open(settings);
  ASSERT_TRUE(stream);
  std::vector<FrameRef> held(4);
  for (UINT32 i = 0; i < 4; ++i) {
    ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, i), i));
    ASSERT_EQ(stream->nextFrame(&held[i]), S_OK);
  }
  std::this_thread::sleep_for(300ms);
  held[0].reset();
  auto waiting = std::async(std::launch::async, [&] {
    FrameRef frame;
    return stream->nextFrame(&frame);
  });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "no stall yet";
  ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, 4), 4));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), S_OK);
}

// Where each failure reaches a host of the media framework: a busy or unopenable device at
// activation, a format the driver refuses at SetCurrentMediaType, a failing REQBUFS or STREAMON
// with the first read.
TEST_F(V4l2StreamTest, EachFailureSurfacesWhereTheHostAsks) {
  fake_->addNode(laptopNode());
  FakeNode locked = laptopNode("video1");
  locked.openError = EACCES;
  fake_->addNode(locked);
  platform::MachineContents machine;
  machine.cameras = enumerate();
  ASSERT_EQ(machine.cameras.size(), 1u);
  platform::CameraRef camera = machine.cameras[0];
  platform::DeviceModel::instance().replace(std::move(machine));
  ASSERT_EQ(MFStartup(MF_VERSION, 0), S_OK);
  const auto activate = [](ComPtr<IMFMediaSource>* source) {
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(attributes.put(), 1);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(MFEnumDeviceSources(attributes.get(), &devices, &count), S_OK);
    EXPECT_EQ(count, 1u);
    const HRESULT hr = devices[0]->ActivateObject(IID_IMFMediaSource, source->putVoid());
    for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
    CoTaskMemFree(devices);
    return hr;
  };
  const auto reader = [](IMFMediaSource* source, ComPtr<IMFSourceReader>* out) {
    return MFCreateSourceReaderFromMediaSource(source, nullptr, out->put());
  };
  const auto selectYuy2 = [](IMFSourceReader* r) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{640} << 32) | 480);
    return r->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get());
  };
  const auto read = [](IMFSourceReader* r) {
    DWORD flags = 0;
    LONGLONG time = 0;
    ComPtr<IMFSample> sample;
    return r->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &time,
                         sample.put());
  };
  {
    // Busy: another stream owns the node.
    std::unique_ptr<FrameStream> other;
    ASSERT_EQ(camera->openStream(kYuy2Index, &other), S_OK);
    ComPtr<IMFMediaSource> source;
    EXPECT_EQ(activate(&source), HRESULT_FROM_WIN32(ERROR_BUSY));
  }
  {
    // The driver refuses the format now.
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(activate(&source), S_OK);
    ComPtr<IMFSourceReader> r;
    ASSERT_EQ(reader(source.get(), &r), S_OK);
    fake_->failIoctl(VIDIOC_TRY_FMT, EINVAL);
    EXPECT_EQ(selectYuy2(r.get()), MF_E_INVALIDMEDIATYPE);
    // Buffers refused: with the first read.
    ASSERT_EQ(selectYuy2(r.get()), S_OK);
    fake_->failIoctl(VIDIOC_REQBUFS, ENOMEM);
    EXPECT_EQ(read(r.get()), E_OUTOFMEMORY);
    source->Shutdown();
  }
  {
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(activate(&source), S_OK);
    ComPtr<IMFSourceReader> r;
    ASSERT_EQ(reader(source.get(), &r), S_OK);
    ASSERT_EQ(selectYuy2(r.get()), S_OK);
    fake_->failIoctl(VIDIOC_STREAMON, EIO);
    EXPECT_EQ(read(r.get()), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    source->Shutdown();
  }
  {
    // Unplugged after the listing: activation says so.
    fake_->unplug("video0");
    ComPtr<IMFMediaSource> source;
    EXPECT_EQ(activate(&source), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  }
  EXPECT_EQ(MFShutdown(), S_OK);
  platform::DeviceModel::instance().resetForTesting();
  camera.reset();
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

// The bounded wait: with nothing filled it ends at its limit (at once for one passed already),
// on wake() (the stream goes on), or when the driver fills a buffer.
TEST_F(V4l2StreamTest, WaitFrameEndsAtItsLimitOnAWakeOrAFill) {
  auto stream = open();
  ASSERT_TRUE(stream);
  FrameRef frame;
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(stream->waitFrame(&frame, before), S_FALSE);
  EXPECT_EQ(frame, nullptr);

  before = std::chrono::steady_clock::now();
  EXPECT_EQ(stream->waitFrame(&frame, before + 20ms), S_FALSE);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 15ms) << "nothing to wake it";

  stream->wake();
  before = std::chrono::steady_clock::now();
  EXPECT_EQ(stream->waitFrame(&frame, before + 5s), S_FALSE) << "a wake is not a cancel";
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

  auto filler = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(20ms);
    return fake_->fillBuffer("video0", 0x5A, 100, at(1, 0), 0);
  });
  before = std::chrono::steady_clock::now();
  ASSERT_EQ(stream->waitFrame(&frame, before + 5s), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  ASSERT_TRUE(filler.get());
  EXPECT_EQ(frame->data[0], 0x5A);
}

// A filled buffer costs one DQBUF and no poll; a look that finds none costs a DQBUF, and a poll
// only as the second empty answer in a row (a wait that ended without a frame).
constexpr auto kPassed = std::chrono::steady_clock::time_point::min();  // look, do not wait
TEST_F(V4l2StreamTest, AFrameCostsOneDequeueAndNoPoll) {
  auto stream = open();
  ASSERT_TRUE(stream);
  const size_t polls = fake_->pollCount();
  const size_t dequeues = fake_->ioctlCount(VIDIOC_DQBUF);
  FrameRef frame;
  ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, 0), 0));
  ASSERT_EQ(stream->waitFrame(&frame, kPassed), S_OK);
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_DQBUF), dequeues + 1);
  EXPECT_EQ(fake_->pollCount(), polls) << "a frame that is there needs no poll";
  frame.reset();

  EXPECT_EQ(stream->waitFrame(&frame, kPassed), S_FALSE);
  EXPECT_EQ(fake_->pollCount(), polls) << "the first empty answer";
  EXPECT_EQ(stream->waitFrame(&frame, kPassed), S_FALSE);
  EXPECT_EQ(fake_->pollCount(), polls + 1) << "the second empty answer in a row";
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_DQBUF), dequeues + 3);

  ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, 1), 1));
  ASSERT_EQ(stream->waitFrame(&frame, kPassed), S_OK);
  EXPECT_EQ(stream->waitFrame(&frame, kPassed), S_FALSE);
  EXPECT_EQ(fake_->pollCount(), polls + 1) << "a frame starts the count again";
}

// A reader of a camera slower than itself: once a frame came only after a wait, each
// next read polls first and costs one DQBUF, not one that finds nothing besides. A reader that has
// fallen behind (frames filled ahead) goes back to DQBUF alone within a few frames.
TEST_F(V4l2StreamTest, ASlowCameraIsPolledBeforeEachDequeueAndABacklogIsNot) {
  auto stream = open();
  ASSERT_TRUE(stream);
  UINT32 sequence = 0;
  auto paced = [&] {  // the next frame, filled 20 ms after the read began
    auto filler = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(20ms);
      return fake_->fillBuffer("video0", 0, 100, at(1, sequence), sequence);
    });
    FrameRef frame;
    const HRESULT hr = stream->nextFrame(&frame, std::chrono::steady_clock::now() + 5s);
    EXPECT_TRUE(filler.get());
    ++sequence;
    return hr;
  };
  ASSERT_EQ(paced(), S_OK);  // the first read looks first, then waits
  for (int i = 0; i < 3; ++i) {
    const size_t dequeues = fake_->ioctlCount(VIDIOC_DQBUF);
    const size_t polls = fake_->pollCount();
    ASSERT_EQ(paced(), S_OK);
    EXPECT_EQ(fake_->ioctlCount(VIDIOC_DQBUF), dequeues + 1) << "frame " << sequence;
    EXPECT_EQ(fake_->pollCount(), polls + 1) << "frame " << sequence;
  }

  // A backlog: each read finds its frame filled already.
  size_t lastPolls = 0, lastDequeues = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(fake_->fillBuffer("video0", 0, 100, at(1, sequence), sequence));
    ++sequence;
    lastPolls = fake_->pollCount();
    lastDequeues = fake_->ioctlCount(VIDIOC_DQBUF);
    FrameRef frame;
    ASSERT_EQ(stream->nextFrame(&frame, std::chrono::steady_clock::now() + 5s), S_OK);
  }
  EXPECT_EQ(fake_->pollCount(), lastPolls) << "the last frame of a backlog costs no poll";
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_DQBUF), lastDequeues + 1);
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
