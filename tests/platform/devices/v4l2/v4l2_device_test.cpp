// The V4L2 back end against the machine's own capture devices, when it has them; against vivid
// (the kernel's virtual video driver, see scripts/v4l2-vm-test) the controls and formats too.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <zulplatform/mf.h>

#include "convert/frame_converter.h"
#include "devices/device_model.h"
#include "devices/v4l2/v4l2_backend.h"
#include "devices/v4l2/v4l2_formats.h"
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

// ---- vivid's own controls and v4l2-ctl beside the back end ---------------------------------

// The id of the vivid control whose name contains `name` (case-insensitive), or 0.
UINT32 vividControlId(const std::string& node, const std::string& name) {
  auto system = platform::realV4l2System();
  platform::UniqueFd fd(system, system->open(node));
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string wanted = lower(name);
  v4l2_queryctrl query{};
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (system->ioctl(fd.get(), VIDIOC_QUERYCTRL, &query) == 0) {
    const std::string found(reinterpret_cast<const char*>(query.name),
                            strnlen(reinterpret_cast<const char*>(query.name), sizeof query.name));
    if (lower(found).find(wanted) != std::string::npos) return query.id;
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return 0;
}

// Sets a vivid control (a button is pressed by any value) on a node opened for the call, so that
// no fd of the test's keeps the device in use. 0 or -errno.
int setVividControl(const std::string& node, UINT32 id, INT32 value) {
  auto system = platform::realV4l2System();
  platform::UniqueFd fd(system, system->open(node));
  v4l2_ext_control control{};
  control.id = id;
  control.value = value;
  v4l2_ext_controls controls{};
  controls.which = V4L2_CTRL_WHICH_CUR_VAL;
  controls.count = 1;
  controls.controls = &control;
  return system->ioctl(fd.get(), VIDIOC_S_EXT_CTRLS, &controls);
}

// Sets a control to the default its driver reports. 0 or -errno.
int resetToDefault(const std::string& node, UINT32 id) {
  auto system = platform::realV4l2System();
  platform::UniqueFd fd(system, system->open(node));
  v4l2_queryctrl query{};
  query.id = id;
  if (const int result = system->ioctl(fd.get(), VIDIOC_QUERYCTRL, &query); result != 0)
    return result;
  return setVividControl(node, id, query.default_value);
}

// The process's open fds.
size_t openFdCount() { return platform::realV4l2System()->listDirectory("/proc/self/fd").size(); }

// A command's standard output, and whether it exited 0.
bool runCommand(const std::string& command, std::string* out) {
  out->clear();
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out->append(chunk, got);
  return pclose(pipe) == 0;
}

// nextFrame bounded in time: a read still waiting after `limit` is cancelled and reported as
// E_PENDING, so a hang fails the test instead of stopping it.
HRESULT readWithin(platform::FrameStream& stream, std::chrono::milliseconds limit,
                   platform::FrameRef* frame) {
  auto waiting = std::async(std::launch::async, [&] { return stream.nextFrame(frame); });
  if (waiting.wait_for(limit) == std::future_status::ready) return waiting.get();
  stream.cancel();
  waiting.wait();
  return E_PENDING;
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

// The native types of a vivid node are exactly what `v4l2-ctl --list-formats-ext` lists for the
// fourccs that have a subtype, and each size's first type is its fastest rate.
TEST_F(DeviceTest, VividTypesMatchV4l2CtlAndFastestRateFirst) {
  platform::Camera* camera = find(u"vivid");
  if (camera == nullptr) GTEST_SKIP() << "no vivid capture node";
  const std::string node = nodeOf(*camera);
  std::string listing;
  ASSERT_TRUE(runCommand("v4l2-ctl -d " + node + " --list-formats-ext", &listing))
      << "v4l2-ctl is needed beside the driver (Debian's v4l-utils)";
  // (subtype Data1, width, height, frame rate in millihertz)
  using Type = std::tuple<UINT32, UINT32, UINT32, long>;
  std::set<Type> expected, listed;
  std::istringstream lines(listing);
  std::string line;
  std::optional<GUID> subtype;
  UINT32 width = 0, height = 0;
  while (std::getline(lines, line)) {
    char fourcc[5] = {};
    double fps = 0;
    if (std::sscanf(line.c_str(), " [%*d]: '%4c'", fourcc) == 1) {
      const UINT32 code = UINT32(BYTE(fourcc[0])) | UINT32(BYTE(fourcc[1])) << 8 |
                          UINT32(BYTE(fourcc[2])) << 16 | UINT32(BYTE(fourcc[3])) << 24;
      subtype = platform::subtypeForPixelFormat(code);
    } else if (std::sscanf(line.c_str(), " Size: Discrete %ux%u", &width, &height) == 2) {
    } else if (subtype &&
               std::sscanf(line.c_str(), " Interval: Discrete %*fs (%lf fps)", &fps) == 1) {
      expected.emplace(subtype->Data1, width, height, std::lround(fps * 1000));
    }
  }
  ASSERT_FALSE(expected.empty()) << listing;
  std::map<std::pair<UINT32, std::pair<UINT32, UINT32>>, double> firstRate, fastest;
  for (const auto& f : camera->formats()) {
    const double rate = frameRate(f);
    listed.emplace(f.subtype.Data1, *f.width, *f.height, std::lround(rate * 1000));
    const auto key = std::make_pair(f.subtype.Data1, std::make_pair(*f.width, *f.height));
    firstRate.try_emplace(key, rate);
    fastest[key] = std::max(fastest[key], rate);
  }
  EXPECT_EQ(listed, expected);
  for (const auto& [key, rate] : firstRate)
    EXPECT_EQ(rate, fastest[key]) << key.second.first << "x" << key.second.second;
}

// Controls both ways: what v4l2-ctl sets the device model reads, and the reverse.
TEST_F(DeviceTest, VividControlsAgreeWithV4l2CtlBothWays) {
  platform::Camera* camera = find(u"vivid");
  if (camera == nullptr) GTEST_SKIP() << "no vivid capture node";
  const std::string node = nodeOf(*camera);
  std::string out;
  ASSERT_TRUE(runCommand("v4l2-ctl -d " + node + " --set-ctrl brightness=77", &out));
  LONG value = 0, flags = 0;
  ASSERT_EQ(camera->getControl(platform::ControlId::Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 77);
  ASSERT_EQ(camera->setControl(platform::ControlId::Contrast, 99, 2), S_OK);
  ASSERT_TRUE(runCommand("v4l2-ctl -d " + node + " --get-ctrl contrast", &out));
  EXPECT_EQ(out, "contrast: 99\n");
  ASSERT_EQ(camera->setControl(platform::ControlId::Saturation, 33, 2), S_OK);
  ASSERT_TRUE(runCommand("v4l2-ctl -d " + node + " --get-ctrl saturation", &out));
  EXPECT_EQ(out, "saturation: 33\n");
  for (const UINT32 id : {V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_SATURATION})
    EXPECT_EQ(resetToDefault(node, id), 0);
}

// YUY2 at two sizes, byte for byte what `v4l2-ctl --stream-mmap` captures, with vivid's text
// overlay off so that frames do not differ by their time stamp.
TEST_F(DeviceTest, VividYuy2FramesEqualV4l2CtlsAtTwoSizes) {
  platform::Camera* camera = find(u"vivid");
  if (camera == nullptr) GTEST_SKIP() << "no vivid capture node";
  const std::string node = nodeOf(*camera);
  const UINT32 osd = vividControlId(node, "OSD Text Mode");
  ASSERT_NE(osd, 0u);
  ASSERT_EQ(setVividControl(node, osd, 2), 0) << "OSD text: none";
  for (const auto& size : {std::pair<UINT32, UINT32>{320, 180}, {640, 480}}) {
    const UINT32 width = size.first, height = size.second;
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const auto& formats = camera->formats();
    const auto chosen = std::find_if(formats.begin(), formats.end(), [&](const auto& f) {
      return IsEqualGUID(f.subtype, MFVideoFormat_YUY2) && f.width == width && f.height == height;
    });
    ASSERT_NE(chosen, formats.end());
    std::string ours;
    {
      std::unique_ptr<platform::FrameStream> stream;
      ASSERT_EQ(camera->openStream(size_t(chosen - formats.begin()), &stream), S_OK);
      platform::FrameRef frame;
      ASSERT_EQ(readWithin(*stream, std::chrono::seconds(10), &frame), S_OK);
      ours.assign(reinterpret_cast<const char*>(frame->data), frame->length);
    }
    const std::string file = "/tmp/zul-v4l2ctl-" + std::to_string(width) + ".yuv";
    std::string out;
    ASSERT_TRUE(
        runCommand("v4l2-ctl -d " + node + " --set-fmt-video=width=" + std::to_string(width) +
                       ",height=" + std::to_string(height) +
                       ",pixelformat=YUYV --stream-mmap --stream-count=1 --stream-to=" + file,
                   &out));
    std::ifstream in(file, std::ios::binary);
    const std::string theirs((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_TRUE(theirs == ours) << "the frames differ";
    std::remove(file.c_str());
  }
  EXPECT_EQ(setVividControl(node, osd, 0), 0);
}

// A YUY2 frame of vivid's 75% colour bars, converted to RGB32 by the platform's converter: from
// left to right white, yellow, cyan, green, magenta, red, blue, black, each channel at about 75%
// or off (the bar centres, B G R X in memory).
TEST_F(DeviceTest, VividColourBarsSurviveTheRgb32Conversion) {
  platform::Camera* camera = find(u"vivid");
  if (camera == nullptr) GTEST_SKIP() << "no vivid capture node";
  const std::string node = nodeOf(*camera);
  const UINT32 pattern = vividControlId(node, "Test Pattern");
  const UINT32 osd = vividControlId(node, "OSD Text Mode");
  ASSERT_NE(pattern, 0u);
  ASSERT_NE(osd, 0u);
  ASSERT_EQ(setVividControl(node, pattern, 0), 0) << "75% colour bars";
  ASSERT_EQ(setVividControl(node, osd, 2), 0);
  for (const UINT32 id :
       {V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_SATURATION, V4L2_CID_HUE})
    ASSERT_EQ(resetToDefault(node, id), 0) << "the picture controls as vivid starts";
  const auto& formats = camera->formats();
  const auto chosen = std::find_if(formats.begin(), formats.end(), [](const auto& f) {
    return IsEqualGUID(f.subtype, MFVideoFormat_YUY2) && f.width == 640u && f.height == 480u;
  });
  ASSERT_NE(chosen, formats.end());
  std::unique_ptr<platform::FrameStream> stream;
  ASSERT_EQ(camera->openStream(size_t(chosen - formats.begin()), &stream), S_OK);
  platform::FrameRef frame;
  ASSERT_EQ(readWithin(*stream, std::chrono::seconds(10), &frame), S_OK);
  std::vector<BYTE> rgb(640 * 480 * 4);
  platform::FrameConverter converter;
  ASSERT_EQ(converter.toRgb32(*frame, rgb.data(), 640 * 4), S_OK);
  // Which of red, green, blue each bar has.
  const bool bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                           {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  for (int bar = 0; bar < 8; ++bar) {
    const BYTE* pixel = rgb.data() + 240 * 640 * 4 + (bar * 80 + 40) * 4;
    const int channels[3] = {pixel[2], pixel[1], pixel[0]};
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(testing::Message() << "bar " << bar << " channel "
                                      << "RGB"[c] << " = " << channels[c]);
      if (bars[bar][c]) {
        EXPECT_GE(channels[c], 150);
        EXPECT_LE(channels[c], 230);
      } else {
        EXPECT_LE(channels[c], 48);
      }
    }
  }
  EXPECT_EQ(setVividControl(node, osd, 0), 0);
}

// Faults injected with vivid's own controls while a stream runs, each with its exact outcome,
// none hanging, none leaving an fd; the camera streams again after each.
TEST_F(DeviceTest, VividFaultsEndOrCountAsTheySay) {
  std::vector<platform::Camera*> vivid;
  for (const auto& camera : contents_.cameras)
    if (camera->identity().friendlyName == u"vivid") vivid.push_back(camera.get());
  if (vivid.empty()) GTEST_SKIP() << "no vivid capture node";
  platform::Camera& camera = *vivid.back();
  const std::string node = nodeOf(camera);
  const size_t chosen = smallestFastestYuy2(camera.formats());
  using namespace std::chrono_literals;
  enum class Outcome { Fails, CountsDrops, CountsCorrupted };
  const struct {
    const char* control;  // part of vivid's control name
    INT32 value, reset;   // reset < 0: a button, nothing to set back
    bool onRelease;       // the fault strikes when a held frame goes back (QBUF)
    Outcome outcome;
    HRESULT failure;
  } cases[] = {
      {"Percentage of Dropped Buffers", 100, 0, false, Outcome::Fails,
       HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
      {"Percentage of Dropped Buffers", 50, 0, false, Outcome::CountsDrops, S_OK},
      {"Inject V4L2_BUF_FLAG_ERROR", 1, -1, false, Outcome::CountsCorrupted, S_OK},
      {"Inject VIDIOC_QBUF Error", 1, -1, true, Outcome::Fails,
       HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
      {"Inject Fatal Streaming Error", 1, -1, false, Outcome::Fails,
       HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
      {"Disconnect", 1, -1, false, Outcome::Fails, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.control << " = " << c.value);
    const UINT32 id = vividControlId(node, c.control);
    ASSERT_NE(id, 0u) << "vivid has no such control";
    const size_t fds = openFdCount();
    const auto started = std::chrono::steady_clock::now();
    {
      std::unique_ptr<platform::FrameStream> stream;
      ASSERT_EQ(camera.openStream(chosen, &stream), S_OK);
      platform::FrameRef frame;
      ASSERT_EQ(readWithin(*stream, 10s, &frame), S_OK);
      if (!c.onRelease) frame.reset();
      ASSERT_EQ(setVividControl(node, id, c.value), 0);
      frame.reset();
      HRESULT hr = S_OK;
      for (int i = 0; i < 40 && SUCCEEDED(hr); ++i) {
        frame.reset();
        hr = readWithin(*stream, 10s, &frame);
        if (SUCCEEDED(hr) && c.outcome == Outcome::CountsDrops && frame->droppedFrames >= 3) break;
        if (SUCCEEDED(hr) && c.outcome == Outcome::CountsCorrupted && frame->corruptedFrames >= 1)
          break;
      }
      if (c.outcome == Outcome::Fails) {
        EXPECT_EQ(hr, c.failure);
        EXPECT_EQ(readWithin(*stream, 1s, &frame), c.failure) << "the stream stays ended";
      } else {
        ASSERT_EQ(hr, S_OK);
        EXPECT_GE(c.outcome == Outcome::CountsDrops ? frame->droppedFrames : frame->corruptedFrames,
                  1u);
      }
    }
    if (c.reset >= 0) setVividControl(node, id, c.reset);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(openFdCount(), fds) << "an fd was left open";
    // The camera streams again (after a disconnect, once its last fd was closed).
    std::unique_ptr<platform::FrameStream> again;
    ASSERT_EQ(camera.openStream(chosen, &again), S_OK);
    platform::FrameRef frame;
    EXPECT_EQ(readWithin(*again, 10s, &frame), S_OK);
  }
}

// vivid's module removed and loaded again while the process runs: through the device model, the
// next listing has no vivid camera, the one after the reload has them all again. Runs where the
// VM says how to load vivid again (ZUL_VM_VIVID_RELOAD), since it unloads the driver.
TEST_F(DeviceTest, ModuleReloadIsSeenByTheNextListing) {
  const char* reload = std::getenv("ZUL_VM_VIVID_RELOAD");
  if (reload == nullptr || *reload == '\0')
    GTEST_SKIP() << "unloads vivid: only in scripts/v4l2-vm-test (ZUL_VM_VIVID_RELOAD)";
  const auto vividCount = [] {
    size_t count = 0;
    for (const auto& camera : platform::DeviceModel::instance().cameras())
      count += camera->identity().friendlyName == u"vivid";
    return count;
  };
  contents_ = {};  // the fixture's cameras hold no fd, but let go of them anyway
  unsetenv("ZULCAM_MACHINE");
  platform::DeviceModel::instance().resetForTesting();
  const size_t before = vividCount();
  ASSERT_GT(before, 0u);
  std::string out;
  ASSERT_TRUE(runCommand("rmmod vivid", &out)) << "vivid is in use";
  EXPECT_EQ(vividCount(), 0u) << "the removed cameras are still listed";
  ASSERT_TRUE(runCommand(reload, &out)) << reload;
  EXPECT_EQ(vividCount(), before) << "the cameras did not come back";
  platform::DeviceModel::instance().resetForTesting();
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
