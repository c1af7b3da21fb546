// The V4L2 back end against the machine's own capture devices, when it has them; against vivid
// (the kernel's virtual video driver, see scripts/v4l2-vm-test) the controls and formats too.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <zulplatform/mf.h>

#include "devices/device_model.h"
#include "devices/v4l2/v4l2_backend.h"
#include "kernel/utf.h"
#include "support/live_object_check.h"

namespace zul::test {
namespace {

// A capture node as the driver itself reports it, read with plain ioctls beside the back end.
struct DriverNode {
  std::string path;
  std::string card;
  std::string busInfo;
  bool multiplanar = false;  // capture through the multi-planar API only
};

// The /dev/video* nodes whose driver offers single- or multi-planar capture with streaming, in
// number order: what the back end must list.
std::vector<DriverNode> driverCaptureNodes() {
  auto system = platform::realV4l2System();
  std::vector<std::pair<int, std::string>> numbered;
  for (const std::string& name : system->listDirectory("/dev")) {
    if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
    if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    numbered.emplace_back(std::stoi(name.substr(5)), "/dev/" + name);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<DriverNode> nodes;
  for (const auto& [number, path] : numbered) {
    const int fd = system->open(path);
    if (fd < 0) continue;
    platform::UniqueFd node(system, fd);
    v4l2_capability caps{};
    if (system->ioctl(fd, VIDIOC_QUERYCAP, &caps) != 0) continue;
    const UINT32 own =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    const bool single = (own & V4L2_CAP_VIDEO_CAPTURE) != 0;
    const bool planar = (own & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
    if (!(single || planar) || (own & V4L2_CAP_STREAMING) == 0) continue;
    nodes.push_back({path, reinterpret_cast<const char*>(caps.card),
                     reinterpret_cast<const char*>(caps.bus_info), !single});
  }
  return nodes;
}

// The node part of a device path ("/dev/video0" of "/dev/video0#platform:vivid-000").
std::string nodeOf(const platform::Camera& camera) {
  const std::u16string& path = camera.identity().devicePath.value_or(u"");
  return std::string(path.begin(), std::find(path.begin(), path.end(), u'#'));
}

// The driver's current value of a control, read on a node of its own.
INT32 driverControl(const std::string& node, UINT32 id) {
  auto system = platform::realV4l2System();
  platform::UniqueFd fd(system, system->open(node));
  v4l2_control control{};
  control.id = id;
  EXPECT_EQ(system->ioctl(fd.get(), VIDIOC_G_CTRL, &control), 0) << node;
  return control.value;
}

double frameRate(const platform::NativeFormat& format) {
  return format.fpsDenominator.value_or(0) == 0
             ? 0.0
             : double(*format.fpsNumerator) / *format.fpsDenominator;
}

// The YUY2 format of the smallest size at its fastest rate (any subtype when there is no YUY2):
// the quickest to stream.
size_t smallestFastestYuy2(const std::vector<platform::NativeFormat>& formats) {
  const auto area = [](const platform::NativeFormat& f) {
    return UINT64{f.width.value_or(0)} * f.height.value_or(0);
  };
  size_t chosen = 0;
  for (size_t i = 0; i < formats.size(); ++i) {
    const auto& f = formats[i];
    const auto& best = formats[chosen];
    const bool yuy2 = IsEqualGUID(f.subtype, MFVideoFormat_YUY2);
    const bool bestYuy2 = IsEqualGUID(best.subtype, MFVideoFormat_YUY2);
    if (yuy2 != bestYuy2) {
      if (yuy2) chosen = i;
      continue;
    }
    if (area(f) < area(best) || (area(f) == area(best) && frameRate(f) > frameRate(best)))
      chosen = i;
  }
  return chosen;
}

class DeviceTest : public LiveObjectTest {
 protected:
  void SetUp() override {
    LiveObjectTest::SetUp();
    std::string error;
    ASSERT_EQ(platform::makeV4l2Backend(platform::realV4l2System())->enumerate(&contents_, &error),
              S_OK)
        << error;
  }
  void TearDown() override {
    contents_ = {};
    LiveObjectTest::TearDown();
  }
  // The first camera named `name` (any camera when empty), or null.
  platform::Camera* find(const std::u16string& name = {}) {
    for (const auto& camera : contents_.cameras)
      if (name.empty() || camera->identity().friendlyName == name) return camera.get();
    return nullptr;
  }
  platform::MachineContents contents_;
};

constexpr const char* kNoDevice =
    "no V4L2 capture device with streaming on this machine (/dev/video*); "
    "`modprobe vivid` provides one where the kernel has it, scripts/v4l2-vm-test runs it in a VM";

// Every single- and multi-planar capture node is listed, in node order, named and placed as its
// driver says; output, metadata and other nodes are not.
TEST_F(DeviceTest, ListsExactlyTheDriversCaptureNodes) {
  const std::vector<DriverNode> nodes = driverCaptureNodes();
  if (nodes.empty()) GTEST_SKIP() << kNoDevice;
  ASSERT_EQ(contents_.cameras.size(), nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const platform::CameraIdentity& identity = contents_.cameras[i]->identity();
    SCOPED_TRACE(nodes[i].path);
    EXPECT_EQ(identity.friendlyName, platform::utf8ToUtf16Lossy(nodes[i].card));
    EXPECT_EQ(identity.devicePath, platform::v4l2DevicePath(nodes[i].path, nodes[i].busInfo));
    EXPECT_EQ(identity.symbolicLink, identity.devicePath.value_or(u""));
    EXPECT_EQ(identity.listedIn, unsigned{platform::kListedEverywhere});
    EXPECT_FALSE(contents_.cameras[i]->formats().empty()) << "no format the table knows";
  }
}

// The fastest YUY2 format at the smallest size streams real frames through the mapped buffers:
// sequence numbers and timestamps from 0, never going back and rising over the frames, the whole
// image filled, the node busy for a second stream until the first one and its frames are gone.
TEST_F(DeviceTest, FirstCaptureDeviceStreamsFrames) {
  platform::Camera* camera = find();
  if (camera == nullptr) GTEST_SKIP() << kNoDevice;
  const auto& formats = camera->formats();
  const size_t chosen = smallestFastestYuy2(formats);
  const platform::NativeFormat& format = formats[chosen];
  SCOPED_TRACE(testing::Message() << "format " << chosen << ": " << format.width.value_or(0) << "x"
                                  << format.height.value_or(0) << " at " << frameRate(format)
                                  << " fps");

  std::unique_ptr<platform::FrameStream> stream;
  ASSERT_EQ(camera->openStream(chosen, &stream), S_OK);
  std::unique_ptr<platform::FrameStream> second;
  EXPECT_EQ(camera->openStream(chosen, &second), HRESULT_FROM_WIN32(ERROR_BUSY));
  EXPECT_EQ(second, nullptr);

  platform::FrameRef previous;
  for (int i = 0; i < 5; ++i) {
    platform::FrameRef frame;
    ASSERT_EQ(stream->nextFrame(&frame), S_OK) << "frame " << i;
    EXPECT_LE(frame->length, frame->capacity);
    EXPECT_EQ(frame->width, format.width.value_or(0));
    EXPECT_EQ(frame->height, format.height.value_or(0));
    if (IsEqualGUID(format.subtype, MFVideoFormat_YUY2)) {
      EXPECT_GE(frame->pitch, LONG(frame->width * 2));
      EXPECT_EQ(frame->length, DWORD(frame->pitch) * frame->height) << "frame " << i;
    }
    ASSERT_NE(frame->data, nullptr);
    const BYTE* begin = frame->data;
    const BYTE* end = begin + frame->length;
    EXPECT_NE(std::find_if(begin, end, [&](BYTE b) { return b != *begin; }), end)
        << "frame " << i << " is one byte value throughout: no image reached the mapping";
    if (!previous) {
      EXPECT_EQ(frame->sequence, 0u);
      EXPECT_EQ(frame->timestamp, 0);
    } else {
      // vivid under emulation can hand out its first sequence number twice (v4l2-ctl sees the
      // same), so a sequence number only never goes back; the timestamps do rise.
      EXPECT_GE(frame->sequence, previous->sequence);
      EXPECT_GT(frame->timestamp, previous->timestamp);
    }
    previous = std::move(frame);
  }
  EXPECT_GT(previous->sequence, 0u) << "the driver's sequence numbers did not reach the frames";
  stream.reset();
  EXPECT_EQ(camera->openStream(chosen, &second), HRESULT_FROM_WIN32(ERROR_BUSY))
      << "a held frame keeps the buffers, so the node stays busy";
  previous.reset();
  ASSERT_EQ(camera->openStream(chosen, &second), S_OK);
  platform::FrameRef frame;
  EXPECT_EQ(second->nextFrame(&frame), S_OK);
}

// vivid's brightness through the device model, checked against the driver's own value; vivid's
// formats as the table lists them.
TEST_F(DeviceTest, VividControlsAndFormats) {
  platform::Camera* camera = find(u"vivid");
  if (camera == nullptr)
    GTEST_SKIP() << "no vivid capture node (`modprobe vivid`, or scripts/v4l2-vm-test)";
  const std::string node = nodeOf(*camera);
  EXPECT_FALSE(camera->identity().manufacturer.has_value()) << "vivid is not a USB device";
  EXPECT_TRUE(camera->interfaces().videoProcAmp);

  platform::Control range;
  ASSERT_EQ(camera->getControlRange(platform::ControlId::Brightness, &range), S_OK);
  EXPECT_EQ(range.min, 0);
  EXPECT_EQ(range.max, 255);
  EXPECT_EQ(range.step, 1);
  EXPECT_EQ(range.caps, 2);
  EXPECT_EQ(range.value, driverControl(node, V4L2_CID_BRIGHTNESS));
  const LONG original = range.value;
  const LONG target = original == 200 ? 60 : 200;
  ASSERT_EQ(camera->setControl(platform::ControlId::Brightness, target, 2), S_OK);
  EXPECT_EQ(driverControl(node, V4L2_CID_BRIGHTNESS), target);
  LONG value = 0, flags = 0;
  ASSERT_EQ(camera->getControl(platform::ControlId::Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, target);
  EXPECT_EQ(flags, 2);
  EXPECT_EQ(camera->setControl(platform::ControlId::Brightness, 256, 2), E_INVALIDARG);
  EXPECT_EQ(camera->setControl(platform::ControlId::Brightness, target, 1), E_INVALIDARG)
      << "brightness has no auto mode";
  EXPECT_EQ(driverControl(node, V4L2_CID_BRIGHTNESS), target) << "a refused write reached it";

  // While a stream runs the controls are still live.
  std::unique_ptr<platform::FrameStream> stream;
  ASSERT_EQ(camera->openStream(0, &stream), S_OK);
  EXPECT_EQ(camera->setControl(platform::ControlId::Brightness, original, 2), S_OK);
  EXPECT_EQ(driverControl(node, V4L2_CID_BRIGHTNESS), original);
  stream.reset();

  // The formats: YUY2 among several others, every one with a size, a rate and a stride as the
  // driver's packing gives them.
  const auto& formats = camera->formats();
  const auto offers = [&](const GUID& subtype, UINT32 width, UINT32 height) {
    return std::find_if(formats.begin(), formats.end(), [&](const platform::NativeFormat& f) {
      return IsEqualGUID(f.subtype, subtype) && f.width == width && f.height == height;
    });
  };
  const auto yuy2 = offers(MFVideoFormat_YUY2, 640, 480);
  ASSERT_NE(yuy2, formats.end()) << "vivid's webcam input offers YUYV 640x480";
  EXPECT_EQ(yuy2->stride, 1280);
  EXPECT_NE(offers(MFVideoFormat_UYVY, 640, 480), formats.end());
  EXPECT_NE(offers(MFVideoFormat_NV12, 640, 480), formats.end());
  for (const auto& f : formats) {
    EXPECT_TRUE(f.width && f.height && f.fpsNumerator && f.fpsDenominator && f.stride);
    EXPECT_EQ(f.parNumerator, 1u);
    EXPECT_EQ(f.parDenominator, 1u);
  }
}

// Two instances of one driver are two cameras of one name, each placed at its own node: a control
// written through one reaches its node and not the other's, and both stream at the same time.
TEST_F(DeviceTest, TwoVividInstancesAreTwoCameras) {
  std::vector<platform::Camera*> vivid;
  for (const auto& camera : contents_.cameras)
    if (camera->identity().friendlyName == u"vivid") vivid.push_back(camera.get());
  if (vivid.size() < 2)
    GTEST_SKIP() << "fewer than two vivid capture nodes (`modprobe vivid n_devs=2`, or "
                    "scripts/v4l2-vm-test)";
  platform::Camera& first = *vivid[0];
  platform::Camera& second = *vivid[1];
  const std::string firstNode = nodeOf(first), secondNode = nodeOf(second);
  EXPECT_NE(firstNode, secondNode);
  EXPECT_NE(first.identity().devicePath, second.identity().devicePath);

  const INT32 firstValue = driverControl(firstNode, V4L2_CID_BRIGHTNESS);
  const INT32 secondValue = driverControl(secondNode, V4L2_CID_BRIGHTNESS);
  LONG target = 60;
  while (target == firstValue || target == secondValue) target += 30;
  ASSERT_EQ(second.setControl(platform::ControlId::Brightness, target, 2), S_OK);
  EXPECT_EQ(driverControl(secondNode, V4L2_CID_BRIGHTNESS), target);
  EXPECT_EQ(driverControl(firstNode, V4L2_CID_BRIGHTNESS), firstValue)
      << "a write to the second camera reached the first one's node";
  LONG value = 0, flags = 0;
  EXPECT_EQ(first.getControl(platform::ControlId::Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, firstValue);
  EXPECT_EQ(second.setControl(platform::ControlId::Brightness, secondValue, 2), S_OK);

  std::unique_ptr<platform::FrameStream> firstStream, secondStream;
  ASSERT_EQ(first.openStream(smallestFastestYuy2(first.formats()), &firstStream), S_OK);
  ASSERT_EQ(second.openStream(smallestFastestYuy2(second.formats()), &secondStream), S_OK)
      << "the second camera is busy while the first streams";
  platform::FrameRef firstFrame, secondFrame;
  ASSERT_EQ(firstStream->nextFrame(&firstFrame), S_OK);
  ASSERT_EQ(secondStream->nextFrame(&secondFrame), S_OK);
  EXPECT_NE(firstFrame->data, secondFrame->data);
}

// vivid's multi-planar instance: listed, and its YUY2 streams through the multi-planar API with
// whole frames in one plane.
TEST_F(DeviceTest, MultiplanarVividNodeStreams) {
  const std::vector<DriverNode> nodes = driverCaptureNodes();
  const auto planar =
      std::find_if(nodes.begin(), nodes.end(), [](const DriverNode& n) { return n.multiplanar; });
  if (planar == nodes.end())
    GTEST_SKIP() << "no multi-planar capture node (`modprobe vivid multiplanar=2`, or "
                    "scripts/v4l2-vm-test)";
  platform::Camera* camera = nullptr;
  for (const auto& listed : contents_.cameras)
    if (nodeOf(*listed) == planar->path) camera = listed.get();
  ASSERT_NE(camera, nullptr) << planar->path << " is not listed";
  const size_t chosen = smallestFastestYuy2(camera->formats());
  ASSERT_LT(chosen, camera->formats().size());
  ASSERT_TRUE(IsEqualGUID(camera->formats()[chosen].subtype, MFVideoFormat_YUY2));
  std::unique_ptr<platform::FrameStream> stream;
  ASSERT_EQ(camera->openStream(chosen, &stream), S_OK);
  for (int i = 0; i < 3; ++i) {
    platform::FrameRef frame;
    ASSERT_EQ(stream->nextFrame(&frame), S_OK);
    EXPECT_EQ(frame->length, static_cast<DWORD>(frame->pitch) * frame->height);
    EXPECT_EQ(frame->pitch, static_cast<LONG>(frame->width * 2));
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
