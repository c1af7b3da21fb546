// The V4L2 back end against the machine's own capture device, when it has one.
#include <algorithm>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "devices/device_model.h"
#include "support/live_object_check.h"
#include "v4l2/v4l2_backend.h"

namespace zul::test {
namespace {

using DeviceTest = LiveObjectTest;

TEST_F(DeviceTest, FirstCaptureDeviceStreamsFrames) {
  platform::MachineContents contents;
  std::string error;
  ASSERT_EQ(platform::makeV4l2Backend(platform::realV4l2System())->enumerate(&contents, &error),
            S_OK)
      << error;
  if (contents.cameras.empty())
    GTEST_SKIP() << "no V4L2 capture device with streaming on this machine (/dev/video*); "
                    "`modprobe vivid` provides one where the kernel has it";
  platform::Camera& camera = *contents.cameras.front();
  EXPECT_FALSE(camera.identity().friendlyName.empty());
  ASSERT_FALSE(camera.formats().empty()) << "the device offers no format the table knows";

  std::unique_ptr<platform::FrameStream> stream;
  ASSERT_EQ(camera.openStream(0, &stream), S_OK);
  platform::FrameRef previous;
  for (int i = 0; i < 3; ++i) {
    platform::FrameRef frame;
    ASSERT_EQ(stream->nextFrame(&frame), S_OK) << "frame " << i;
    EXPECT_GT(frame->length, 0u);
    EXPECT_LE(frame->length, frame->capacity);
    if (previous) {
      EXPECT_GT(frame->sequence, previous->sequence);
      EXPECT_GE(frame->timestamp, previous->timestamp);
    }
    previous = std::move(frame);
  }
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

// The real seam's own parts that need no device: the wake-up that cancel() relies on, and the
// file reads enumeration relies on.
TEST(V4l2RealSystem, WakeupPollsReadableUntilDrainedAndFilesRead) {
  auto system = platform::realV4l2System();
  const int fd = system->createWakeup();
  ASSERT_GE(fd, 0);
  platform::UniqueFd wakeup(system, fd);
  pollfd entry{fd, POLLIN, 0};
  EXPECT_EQ(system->poll(&entry, 1, 0), 0);
  system->signalWakeup(fd);
  system->signalWakeup(fd);
  ASSERT_EQ(system->poll(&entry, 1, 1000), 1);
  EXPECT_NE(entry.revents & POLLIN, 0);
  system->drainWakeup(fd);
  EXPECT_EQ(system->poll(&entry, 1, 0), 0) << "one drain clears every signal";

  EXPECT_EQ(system->open("/nonexistent/video0"), -ENOENT);
  EXPECT_FALSE(system->readFile("/nonexistent/manufacturer").has_value());
  const auto names = system->listDirectory("/proc/self");
  EXPECT_NE(std::find(names.begin(), names.end(), "status"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), ".."), names.end());
  const auto status = system->readFile("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->rfind("Name:", 0), 0u);
}

}  // namespace
}  // namespace zul::test
