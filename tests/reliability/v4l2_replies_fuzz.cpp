// The V4L2 back end against drivers that answer oddly: each input byte string describes a fake
// machine (nodes, formats with discrete or stepwise sizes and intervals, controls with any range,
// line padding, ioctls that fail) and the frames its driver delivers. The back end enumerates it,
// reads every control and streams every format; it must not crash, hang or use an fd that is not
// open, and must leave no fd open and no buffer mapped. LLVMFuzzerTestOneInput is the libFuzzer
// entry point (scripts/fuzz-v4l2); the CTest case runs it over seeded random inputs in every build.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#ifndef ZUL_LIBFUZZER
#include <gtest/gtest.h>
#endif

#include "devices/device_model.h"
#include "devices/v4l2/v4l2_backend.h"
#include "fake_v4l2.h"
#include "reliability/process_counts.h"

namespace {

using zul::test::FakeNode;
using zul::test::FakeV4l2System;

// Reads the input as a stream of choices; past its end every choice is 0.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t next(uint32_t bound) {  // 0 .. bound - 1
    uint32_t value = 0;
    for (int i = 0; i < 4 && at_ < size_; ++i) value = (value << 8) | data_[at_++];
    return bound == 0 ? 0 : value % bound;
  }
  int32_t between(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(next(static_cast<uint32_t>(high - low + 1)));
  }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
};

constexpr uint32_t kFourccs[] = {V4L2_PIX_FMT_YUYV,  V4L2_PIX_FMT_MJPEG,   V4L2_PIX_FMT_NV12,
                                 V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_SGRBG10, V4L2_PIX_FMT_UYVY,
                                 V4L2_PIX_FMT_GREY,  0x00000000,           0xFFFFFFFF};
constexpr uint32_t kControls[] = {
    V4L2_CID_BRIGHTNESS,    V4L2_CID_CONTRAST, V4L2_CID_SATURATION,    V4L2_CID_EXPOSURE_ABSOLUTE,
    V4L2_CID_EXPOSURE_AUTO, V4L2_CID_PRIVACY,  V4L2_CID_FLASH_LED_MODE};
constexpr unsigned long kIoctls[] = {
    VIDIOC_QUERYCAP,  VIDIOC_ENUM_FMT,  VIDIOC_ENUM_FRAMESIZES, VIDIOC_ENUM_FRAMEINTERVALS,
    VIDIOC_S_FMT,     VIDIOC_G_FMT,     VIDIOC_S_PARM,          VIDIOC_REQBUFS,
    VIDIOC_QUERYBUF,  VIDIOC_QBUF,      VIDIOC_DQBUF,           VIDIOC_STREAMON,
    VIDIOC_STREAMOFF, VIDIOC_QUERYCTRL, VIDIOC_G_CTRL,          VIDIOC_S_CTRL,
    VIDIOC_QUERYMENU};
constexpr int kErrors[] = {EINVAL, EIO, ENODEV, EBUSY, ENOMEM, EAGAIN};

FakeNode nodeFrom(Choices& in, int index) {
  FakeNode node;
  node.name = "video" + std::to_string(index);
  if (in.next(8) == 0) node.deviceCaps = V4L2_CAP_VIDEO_OUTPUT;  // not a capture node
  if (in.next(8) == 0) node.card.assign(40, 'c');                // longer than the field
  if (in.next(4) == 0) node.manufacturer = std::string(in.next(3) == 0 ? 300 : 5, 'm');
  node.linePadding = in.next(3) == 0 ? in.next(512) : 0;
  for (uint32_t f = 0, n = in.next(4); f < n; ++f) {
    zul::test::FakeFormat format;
    format.fourcc = kFourccs[in.next(std::size(kFourccs))];
    if (in.next(4) == 0) {
      const uint32_t minW = in.next(700), minH = in.next(500);
      format.stepwise = v4l2_frmsize_stepwise{minW, minW + in.next(700), in.next(17),
                                              minH, minH + in.next(500), in.next(17)};
    } else {
      for (uint32_t s = 0, m = in.next(3); s < m; ++s)
        format.sizes.push_back({in.next(700), in.next(500)});
    }
    for (uint32_t r = 0, m = in.next(3); r < m; ++r)
      format.intervals.push_back({in.next(3), in.next(61)});  // zero numerators and denominators
    node.formats.push_back(format);
  }
  for (uint32_t c = 0, n = in.next(4); c < n; ++c) {
    const uint32_t id = kControls[in.next(std::size(kControls))];
    const int32_t min = in.between(-5000, 5000), max = in.between(-5000, 5000);  // max < min too
    if (in.next(2) == 0) {
      std::vector<INT32> items;
      for (uint32_t i = 0, m = in.next(4); i < m; ++i) items.push_back(in.between(-1, 4));
      node.controls[id] = zul::test::menuControl(id, min, max, items, in.between(-1, 4));
    } else {
      node.controls[id] = zul::test::integerControl(
          id, min, max, in.between(-2, 10), in.between(-5000, 5000), in.between(-5000, 5000));
    }
  }
  if (in.next(8) == 0) node.openError = kErrors[in.next(std::size(kErrors))];
  return node;
}

// A read that the driver's answer leaves waiting (a corrupted or empty buffer is dropped, a failed
// dequeue is waited out, as with a real device) is cancelled after a while; a read that ignores
// the cancel hangs the run.
HRESULT nextFrameOrCancel(zul::platform::FrameStream* stream, zul::platform::FrameRef* frame) {
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!returned.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; }))
      stream->cancel();
  });
  const HRESULT hr = stream->nextFrame(frame);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  returned.notify_all();
  watchdog.join();
  return hr;
}

// One machine: enumerate, read and set each control, stream each format a few frames.
void runOnce(const uint8_t* data, size_t size) {
  Choices in(data, size);
  auto fake = std::make_shared<FakeV4l2System>();
  const uint32_t nodes = 1 + in.next(2);
  for (uint32_t i = 0; i < nodes; ++i) fake->addNode(nodeFrom(in, static_cast<int>(i)));
  for (uint32_t i = 0, n = in.next(3); i < n; ++i)
    fake->failIoctl(kIoctls[in.next(std::size(kIoctls))], kErrors[in.next(std::size(kErrors))],
                    static_cast<int>(1 + in.next(3)));
  {
    zul::platform::MachineContents contents;
    std::string error;
    zul::platform::V4l2StreamSettings settings;
    settings.bufferCount = 1 + in.next(4);
    settings.poolWait = std::chrono::milliseconds(1);
    auto backend = zul::platform::makeV4l2Backend(fake, settings);
    backend->enumerate(&contents, &error);
    for (const zul::platform::CameraRef& camera : contents.cameras) {
      for (size_t c = 0; c < zul::platform::kControlCount; ++c) {
        const auto id = static_cast<zul::platform::ControlId>(c);
        zul::platform::Control range;
        LONG value = 0, flags = 0;
        camera->getControlRange(id, &range);
        camera->getControl(id, &value, &flags);
        camera->setControl(id, in.between(-6000, 6000), static_cast<LONG>(in.next(3)));
      }
      zul::platform::Flash flash;
      if (SUCCEEDED(camera->getFlash(&flash))) camera->setFlash(flash);
      const std::string nodeName = [&] {
        const std::u16string& path = *camera->identity().devicePath;
        std::string name;
        for (size_t i = 5; i < path.size() && path[i] != u'#'; ++i)  // after "/dev/"
          name += static_cast<char>(path[i]);
        return name;
      }();
      for (size_t f = 0; f < camera->formats().size(); ++f) {
        std::unique_ptr<zul::platform::FrameStream> stream;
        if (FAILED(camera->openStream(f, &stream))) continue;
        std::vector<zul::platform::FrameRef> held;
        for (uint32_t frame = 0, n = in.next(5); frame < n; ++frame) {
          if (!fake->fillBuffer(nodeName, static_cast<BYTE>(frame), in.next(1 << 20),
                                timeval{static_cast<time_t>(frame), 0}, in.next(100),
                                in.next(4) == 0))
            break;
          zul::platform::FrameRef got;
          if (FAILED(nextFrameOrCancel(stream.get(), &got))) break;
          if (in.next(2) == 0) held.push_back(std::move(got));
        }
        if (in.next(4) == 0) fake->loseDevice(nodeName);
        stream.reset();
      }
    }
  }
  if (fake->openFds() != 0 || fake->mappings() != 0 || fake->badFdUses() != 0) {
    std::fprintf(stderr, "v4l2 replies: fds %d, mappings %zu, bad fd uses %d\n", fake->openFds(),
                 fake->mappings(), fake->badFdUses());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runOnce(data, size);
  return 0;
}

#ifndef ZUL_LIBFUZZER
TEST(V4l2Replies, SeededInputsNeitherCrashNorLeak) {
  const long runs = zul::test::scaled("ZULCAM_V4L2_FUZZ_RUNS", 300);
  std::mt19937 random(12);
  for (long run = 0; run < runs; ++run) {
    std::vector<uint8_t> input(random() % 512);
    for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}
#endif
