// The V4L2 back end against the machine's own capture device, when it has one.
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
