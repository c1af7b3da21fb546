// V4L2 enumeration, identity, control mapping and format mapping, against the fake system.
#include <cerrno>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <zulplatform/mf.h>

#include "support/diagnostic_recorder.h"
#include "v4l2_fixture.h"

namespace zul::platform {
// A row of the control table in a test's name and messages: its name.
inline void PrintTo(const ControlInfo& row, std::ostream* out) { *out << row.name; }
}  // namespace zul::platform

namespace zul::test {
namespace {

using platform::Control;
using platform::ControlId;
using platform::Flash;
using platform::NativeFormat;

constexpr UINT32 kNeeded = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

TEST_F(V4l2Test, ListsCaptureNodesInNumberOrderAndSkipsTheRest) {
  const auto node = [](std::string name, UINT32 caps) {
    FakeNode n;
    n.name = name;
    n.card = name;
    n.deviceCaps = caps;
    return n;
  };
  fake_->addNode(node("video10", kNeeded));
  fake_->addNode(node("video2", kNeeded | V4L2_CAP_READWRITE));
  fake_->addNode(node("video1", V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING));  // UVC metadata
  fake_->addNode(node("video3", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING));
  fake_->addNode(node("video4", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE));  // no streaming
  FakeNode locked = node("video5", kNeeded);
  locked.openError = EACCES;
  fake_->addNode(locked);
  FakeNode old = node("video6", 0);  // a driver without per-node caps
  old.capabilities = kNeeded;
  fake_->addNode(old);
  for (const char* other : {"null", "video", "videoX", "video-legacy", "vbi0"})
    fake_->addDevEntry(other);

  std::vector<std::u16string> names;
  for (const auto& camera : enumerate()) names.push_back(camera->identity().friendlyName);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"video2", u"video6", u"video10"}));
  EXPECT_EQ(fake_->openFds(), 0) << "enumeration keeps no node open";
}

// What the diagnostic channel says about each node the enumeration leaves out or lists lacking.
TEST_F(V4l2Test, DiagnosticsSayWhyANodeOrFormatIsLeftOut) {
  const auto named = [](std::string name, UINT32 caps, std::vector<FakeFormat> formats = {}) {
    FakeNode n;
    n.name = std::move(name);
    n.deviceCaps = caps;
    n.formats = std::move(formats);
    return n;
  };
  FakeNode locked = named("video5", kNeeded);
  locked.openError = EACCES;
  const FakeFormat bayer{V4L2_PIX_FMT_SGRBG10, {{640, 480}}, std::nullopt, {}};
  const FakeFormat rgb24{V4L2_PIX_FMT_RGB24, {{640, 480}}, std::nullopt, {}};
  const FakeFormat yuyv{V4L2_PIX_FMT_YUYV, {{640, 480}}, std::nullopt, {}};
  const struct {
    const char* what;
    FakeNode node;
    int queryCapError;  // errno of a failing VIDIOC_QUERYCAP, or 0
    size_t cameras;
    std::vector<std::string> messages;
  } cases[] = {
      {"cannot be opened",
       locked,
       0,
       0,
       {"/dev/video5: cannot be opened: Permission denied; left out"}},
      {"capabilities unreadable",
       named("video0", kNeeded),
       ENOTTY,
       0,
       {"/dev/video0: VIDIOC_QUERYCAP fails: Inappropriate ioctl for device; left out"}},
      {"metadata node",
       named("video1", V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING),
       0,
       0,
       {"/dev/video1: not a capture node that streams (capabilities 0x04800000 lack "
        "VIDEO_CAPTURE); left out"}},
      {"no streaming",
       named("video4", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE),
       0,
       0,
       {"/dev/video4: not a capture node that streams (capabilities 0x01000001 lack "
        "STREAMING); left out"}},
      {"one format without a subtype",
       named("video2", kNeeded, {bayer, yuyv}),
       0,
       1,
       {"/dev/video2: format 'BA10' () has no media subtype; skipped"}},
      {"no format with a subtype",
       named("video3", kNeeded, {bayer, rgb24}),
       0,
       1,
       {"/dev/video3: format 'BA10' () has no media subtype; skipped",
        "/dev/video3: format 'RGB3' () has no media subtype; skipped",
        "/dev/video3: no format with a media subtype; listed, but it cannot stream"}},
      {"every format known", named("video6", kNeeded, {yuyv}), 0, 1, {}},
      {"multi-planar node: planes in separate buffers",
       multiplanarNode("video7", {{V4L2_PIX_FMT_NV12M, {{640, 480}}, std::nullopt, {}, 2},
                                  {V4L2_PIX_FMT_NV12, {{640, 480}}, std::nullopt, {}, 2},
                                  yuyv}),
       0,
       1,
       {"/dev/video7: format 'NM12' () has no media subtype; skipped",
        "/dev/video7: format 'NV12' has its planes in separate buffers; skipped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_ = std::make_shared<FakeV4l2System>();
    fake_->addNode(c.node);
    if (c.queryCapError != 0) fake_->failIoctl(VIDIOC_QUERYCAP, c.queryCapError);
    DiagnosticRecorder recorder;

    EXPECT_EQ(enumerate().size(), c.cameras);
    for (const auto& camera : cameras_) camera->formats();  // read when first asked for

    EXPECT_EQ(recorder.messagesFrom("v4l2"), c.messages);
    cameras_.clear();
    EXPECT_EQ(fake_->openFds(), 0);
  }
}

// One back end listing again, as the device model does at each listing: nodes unplugged are gone,
// nodes plugged in appear, a camera in use stays the same object and its node is not opened,
// and what was left out is reported once.
TEST_F(V4l2Test, EachListingReflectsTheNodesPresentNow) {
  FakeNode locked;
  locked.name = "video9";
  locked.openError = EACCES;
  fake_->addNode(laptopNode("video0"));
  fake_->addNode(laptopNode("video2"));
  fake_->addNode(locked);
  DiagnosticRecorder recorder;
  auto backend = platform::makeV4l2Backend(fake_);
  const auto list = [&] {
    platform::MachineContents contents;
    std::string error;
    EXPECT_EQ(backend->enumerate(&contents, &error), S_OK);
    EXPECT_TRUE(contents.live);
    for (const auto& camera : contents.cameras) camera->formats();  // as a host asks for them
    return contents.cameras;
  };
  const auto nodes = [](const std::vector<platform::CameraRef>& cameras) {
    std::vector<std::u16string> paths;
    for (const auto& camera : cameras)
      paths.push_back(camera->identity().devicePath->substr(0, 11));
    return paths;
  };

  auto first = list();
  ASSERT_EQ(nodes(first), (std::vector<std::u16string>{u"/dev/video0", u"/dev/video2"}));
  std::unique_ptr<platform::FrameStream> stream;
  ASSERT_EQ(first[1]->openStream(0, &stream), S_OK);
  const size_t opensInUse = fake_->opens("video2");
  const size_t queries = fake_->ioctlCount(VIDIOC_ENUM_FMT);

  fake_->unplug("video0");
  fake_->addNode(laptopNode("video4"));
  auto second = list();
  EXPECT_EQ(nodes(second), (std::vector<std::u16string>{u"/dev/video2", u"/dev/video4"}));
  EXPECT_EQ(second[0], first[1]) << "the camera in use is the same object";
  EXPECT_EQ(fake_->opens("video2"), opensInUse) << "a node in use is not opened by a listing";

  stream.reset();
  const size_t formatQueries = fake_->ioctlCount(VIDIOC_ENUM_FMT);
  auto third = list();
  EXPECT_EQ(third[0], first[1]) << "the same node and identity: the same camera";
  EXPECT_EQ(third[1], second[1]);
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_ENUM_FMT), formatQueries) << "no format listed again";
  EXPECT_GT(formatQueries, queries) << "the plugged-in node's formats were listed";

  fake_->addNode(laptopNode("video0"));  // plugged in again
  EXPECT_EQ(nodes(list()),
            (std::vector<std::u16string>{u"/dev/video0", u"/dev/video2", u"/dev/video4"}));
  // Each node's reasons once over four listings; a node plugged in again is a new device. A
  // listing reports the nodes it leaves out; the formats' reasons come when they are read.
  EXPECT_EQ(recorder.messagesFrom("v4l2"),
            (std::vector<std::string>{
                "/dev/video9: cannot be opened: Permission denied; left out",
                "/dev/video0: format 'BA10' () has no media subtype; skipped",
                "/dev/video2: format 'BA10' () has no media subtype; skipped",
                "/dev/video4: format 'BA10' () has no media subtype; skipped",
                "/dev/video0: format 'BA10' () has no media subtype; skipped",
            }))
      << "each reason once";
}

// A listing opens each node for its identity only: a camera's formats are read when they are first
// asked for, once, and only that camera's.
TEST_F(V4l2Test, FormatsAreReadWhenFirstAskedForOnly) {
  fake_->addNode(laptopNode("video0"));
  fake_->addNode(laptopNode("video2"));
  auto& cameras = enumerate();
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_ENUM_FMT), 0u) << "the listing read formats";

  const size_t formats = cameras[1]->formats().size();
  const size_t oneCamera = fake_->ioctlCount(VIDIOC_ENUM_FMT);
  EXPECT_GT(formats, 0u);
  EXPECT_GT(oneCamera, 0u);
  EXPECT_EQ(cameras[1]->formats().size(), formats);
  std::unique_ptr<platform::FrameStream> stream;
  EXPECT_EQ(cameras[1]->openStream(0, &stream), S_OK);
  stream.reset();
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_ENUM_FMT), oneCamera) << "read again, or the other camera's";

  EXPECT_EQ(cameras[0]->formats().size(), formats);
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_ENUM_FMT), 2 * oneCamera);
  EXPECT_EQ(fake_->openFds(), 0);
}

TEST_F(V4l2Test, DiagnosticsAskTheDriverNothingMore) {
  fake_->addNode(laptopNode());
  size_t enumFmtCalls[2] = {};
  for (const bool on : {false, true}) {
    DiagnosticRecorder recorder(on);
    const size_t before = fake_->ioctlCount(VIDIOC_ENUM_FMT);
    for (const auto& camera : enumerate()) camera->formats();
    enumFmtCalls[on] = fake_->ioctlCount(VIDIOC_ENUM_FMT) - before;
    EXPECT_EQ(recorder.messages().empty(), !on);
  }
  EXPECT_EQ(enumFmtCalls[0], enumFmtCalls[1]) << "the format report walks the list only once";
}

// A node whose formats fail when they are first asked for: the camera has none,
// says why on the diagnostic channel, and refuses every format index.
TEST_F(V4l2Test, FormatsThatFailWhenAskedForLeaveACameraWithNone) {
  const struct {
    const char* what;
    std::function<void(FakeV4l2System&)> breakNode;
    std::vector<std::string> messages;
  } cases[] = {
      {"the node is gone",
       [](FakeV4l2System& fake) { fake.unplug("video0"); },
       {"/dev/video0: cannot be opened to list its formats: No such file or directory; it cannot "
        "stream"}},
      {"the driver refuses every format",
       [](FakeV4l2System& fake) { fake.failIoctl(VIDIOC_TRY_FMT, EINVAL, 1000); },
       {"/dev/video0: format 'BA10' () has no media subtype; skipped",
        "/dev/video0: no format with a media subtype; listed, but it cannot stream"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_ = std::make_shared<FakeV4l2System>();
    fake_->addNode(laptopNode());
    platform::Camera& camera = onlyCamera();
    c.breakNode(*fake_);
    DiagnosticRecorder recorder;

    EXPECT_TRUE(camera.formats().empty());
    std::unique_ptr<platform::FrameStream> stream;
    EXPECT_EQ(camera.openStream(0, &stream), E_INVALIDARG);
    EXPECT_EQ(camera.checkFormat(0), E_INVALIDARG);

    EXPECT_EQ(recorder.messagesFrom("v4l2"), c.messages);
    cameras_.clear();
    EXPECT_EQ(fake_->openFds(), 0);
  }
}

TEST_F(V4l2Test, IdentityFromCardBusInfoAndSysfs) {
  fake_->addNode(laptopNode("video0"));
  FakeNode bare;
  bare.name = "video2";
  bare.card = "Cam\xc3\xa9ra \xf0\x9f\x98\x80";  // "Caméra" and an emoji: UTF-8 to UTF-16
  bare.busInfo = "";
  fake_->addNode(bare);
  auto& cameras = enumerate();
  ASSERT_EQ(cameras.size(), 2u);

  const auto& laptop = cameras[0]->identity();
  EXPECT_EQ(laptop.friendlyName, u"Integrated Camera: Integrated C");
  EXPECT_EQ(laptop.devicePath, u"/dev/video0#usb-0000:00:14.0-1");
  EXPECT_EQ(laptop.symbolicLink, u"/dev/video0#usb-0000:00:14.0-1");
  EXPECT_EQ(laptop.manufacturer, u"Acme Imaging");
  EXPECT_EQ(laptop.listedIn, platform::kListedEverywhere);
  const auto& all = cameras[0]->interfaces();
  EXPECT_TRUE(all.cameraControl && all.videoProcAmp && all.ksControl && all.streamConfig &&
              all.propertyPages);

  const auto& other = cameras[1]->identity();
  EXPECT_EQ(other.friendlyName, u"Cam\u00e9ra \U0001F600");
  EXPECT_EQ(other.devicePath, u"/dev/video2");
  EXPECT_FALSE(other.manufacturer.has_value());
  const auto& none = cameras[1]->interfaces();
  EXPECT_FALSE(none.cameraControl);
  EXPECT_FALSE(none.videoProcAmp);
  EXPECT_TRUE(none.ksControl && none.streamConfig && none.propertyPages);
}

TEST(V4l2Errors, ErrnoMapsToHresults) {
  const struct {
    int error;
    HRESULT hr;
  } cases[] = {
      {ENODEV, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
      {ENXIO, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
      {EBUSY, HRESULT_FROM_WIN32(ERROR_BUSY)},
      {EACCES, E_ACCESSDENIED},
      {ENOMEM, E_OUTOFMEMORY},
      {EINVAL, E_INVALIDARG},
      {ENOTTY, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
      {EIO, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
      {EXDEV, E_FAIL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::hresultFromErrno(-c.error), c.hr) << c.error;
    EXPECT_EQ(platform::hresultFromErrno(c.error), c.hr) << c.error;
  }
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BUSY), HResult(0x800700AA));
}

// ---- Controls -----------------------------------------------------------------------------------

TEST_F(V4l2Test, PictureControlsPassDriverUnitsAndRefuseOutOfRange) {
  fake_->addNode(laptopNode());
  platform::Camera& camera = onlyCamera();

  Control range;
  ASSERT_EQ(camera.getControlRange(ControlId::Brightness, &range), S_OK);
  EXPECT_EQ(range.min, -64);
  EXPECT_EQ(range.max, 64);
  EXPECT_EQ(range.step, 1);
  EXPECT_EQ(range.defaultValue, 0);
  EXPECT_EQ(range.value, 10);
  EXPECT_EQ(range.flags, 2);
  EXPECT_EQ(range.caps, 2);

  EXPECT_EQ(camera.setControl(ControlId::Contrast, 90, 2), S_OK);
  EXPECT_EQ(fake_->controlValue("video0", V4L2_CID_CONTRAST), 90);
  LONG value = 0, flags = 0;
  ASSERT_EQ(camera.getControl(ControlId::Contrast, &value, &flags), S_OK);
  EXPECT_EQ(value, 90);
  EXPECT_EQ(flags, 2);

  const size_t writes = fake_->ioctlCount(VIDIOC_S_CTRL);
  EXPECT_EQ(camera.setControl(ControlId::Brightness, 65, 2), E_INVALIDARG);
  EXPECT_EQ(camera.setControl(ControlId::Saturation, -1, 2), E_INVALIDARG);
  EXPECT_EQ(camera.setControl(ControlId::Saturation, 50, 1), E_INVALIDARG) << "no auto mode";
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_S_CTRL), writes) << "refused before reaching the driver";
}

// While a holder (a capture filter) keeps the node, control calls share one open node; without
// one each call opens the node for itself, and the last holder's release closes it, so an idle
// camera keeps no node open.
TEST_F(V4l2Test, HeldNodeServesEveryControlCallAndClosesWithItsLastHolder) {
  fake_->addNode(laptopNode());
  platform::Camera& camera = onlyCamera();
  const int fdsBefore = fake_->openFds();
  LONG value = 0, flags = 0;
  Control range;

  std::shared_ptr<const void> first = camera.holdControlNode();
  std::shared_ptr<const void> second = camera.holdControlNode();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second) << "one node per camera";
  const size_t opens = fake_->opens("video0");
  ASSERT_EQ(camera.getControlRange(ControlId::Brightness, &range), S_OK);
  ASSERT_EQ(camera.setControl(ControlId::Exposure, -5, 2), S_OK);
  ASSERT_EQ(camera.getControl(ControlId::Exposure, &value, &flags), S_OK);
  EXPECT_EQ(fake_->opens("video0"), opens) << "no call opened the node again";
  EXPECT_EQ(fake_->openFds(), fdsBefore + 1);

  first.reset();
  EXPECT_EQ(fake_->openFds(), fdsBefore + 1) << "a holder is left";
  second.reset();
  EXPECT_EQ(fake_->openFds(), fdsBefore);
  ASSERT_EQ(camera.getControl(ControlId::Brightness, &value, &flags), S_OK);
  EXPECT_EQ(fake_->opens("video0"), opens + 1) << "without a holder a call opens it for itself";
  EXPECT_EQ(fake_->openFds(), fdsBefore);
}

TEST_F(V4l2Test, ExposureIsLog2SecondsWithTheAutoControlAsFlag) {
  fake_->addNode(laptopNode());
  platform::Camera& camera = onlyCamera();

  // 3..2047 units of 100 us: 0.3 ms (2^-11.7 s) .. 204.7 ms (2^-2.3 s).
  Control range;
  ASSERT_EQ(camera.getControlRange(ControlId::Exposure, &range), S_OK);
  EXPECT_EQ(range.min, -11);
  EXPECT_EQ(range.max, -3);
  EXPECT_EQ(range.step, 1);
  EXPECT_EQ(range.defaultValue, -6);  // 15.6 ms
  EXPECT_EQ(range.caps, 3);
  EXPECT_EQ(range.flags, 1) << "aperture priority is automatic exposure";

  ASSERT_EQ(camera.setControl(ControlId::Exposure, -7, 2), S_OK);
  using Write = std::pair<UINT32, INT32>;
  EXPECT_EQ(fake_->controlWrites("video0"),
            (std::vector<Write>{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                {V4L2_CID_EXPOSURE_ABSOLUTE, 78}}));  // 2^-7 s = 7.8 ms
  LONG value = 0, flags = 0;
  ASSERT_EQ(camera.getControl(ControlId::Exposure, &value, &flags), S_OK);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(flags, 2);

  ASSERT_EQ(camera.setControl(ControlId::Exposure, -7, 1), S_OK);
  EXPECT_EQ(fake_->controlValue("video0", V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);
  EXPECT_EQ(fake_->controlValue("video0", V4L2_CID_EXPOSURE_ABSOLUTE), 78) << "left alone";

  EXPECT_EQ(camera.setControl(ControlId::Exposure, -2, 2), E_INVALIDARG);
  EXPECT_EQ(camera.setControl(ControlId::Exposure, -12, 2), E_INVALIDARG);
}

TEST_F(V4l2Test, ExposureWithoutAutoControlIsManualOnly) {
  FakeNode node = laptopNode();
  node.controls.erase(V4L2_CID_EXPOSURE_AUTO);
  node.controls[V4L2_CID_EXPOSURE_ABSOLUTE] =
      integerControl(V4L2_CID_EXPOSURE_ABSOLUTE, 1, 10000, 10, 100, 100);
  fake_->addNode(node);
  platform::Camera& camera = onlyCamera();
  Control range;
  ASSERT_EQ(camera.getControlRange(ControlId::Exposure, &range), S_OK);
  EXPECT_EQ(range.caps, 2);
  EXPECT_EQ(range.flags, 2);
  EXPECT_EQ(range.max, 0);  // 1 s
  EXPECT_EQ(camera.setControl(ControlId::Exposure, -5, 1), E_INVALIDARG);
  ASSERT_EQ(camera.setControl(ControlId::Exposure, -5, 2), S_OK);
  EXPECT_EQ(fake_->controlValue("video0", V4L2_CID_EXPOSURE_ABSOLUTE), 311)
      << "2^-5 s is 312.5 units: the nearest of the driver's steps of 10 from 1";
}

TEST_F(V4l2Test, AbsentControlsAndDriverRefusals) {
  FakeNode node = laptopNode();
  node.controls.erase(V4L2_CID_SATURATION);
  node.controls.erase(V4L2_CID_FLASH_LED_MODE);
  node.controls[V4L2_CID_PRIVACY].query.flags = V4L2_CTRL_FLAG_READ_ONLY;  // a shutter switch
  node.controls[V4L2_CID_CONTRAST].query.flags = V4L2_CTRL_FLAG_DISABLED;
  fake_->addNode(node);
  platform::Camera& camera = onlyCamera();

  LONG value, flags;
  Control range;
  Flash flash;
  for (ControlId absent : {ControlId::Saturation, ControlId::Contrast}) {
    EXPECT_EQ(camera.getControl(absent, &value, &flags), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(camera.setControl(absent, 0, 2), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(camera.getControlRange(absent, &range), E_PROP_ID_UNSUPPORTED);
  }
  EXPECT_EQ(camera.getFlash(&flash), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(camera.setFlash(Flash{1, 2}), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(camera.setControl(ControlId::Privacy, 1, 2), E_ACCESSDENIED);

  fake_->failIoctl(VIDIOC_S_CTRL, EBUSY);
  EXPECT_EQ(camera.setControl(ControlId::Brightness, 1, 2), HRESULT_FROM_WIN32(ERROR_BUSY));
  fake_->loseDevice("video0");
  EXPECT_EQ(camera.getControl(ControlId::Brightness, &value, &flags),
            HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

// Each control of the table on its own: the camera has it from its V4L2 control alone (in its
// own slot, none of the others), and offers exactly the interface whose property it is.
class V4l2ControlRow : public V4l2Test,
                       public testing::WithParamInterface<platform::ControlInfo> {};

TEST_P(V4l2ControlRow, ComesFromItsCidAndOffersItsInterface) {
  const platform::ControlInfo& row = GetParam();
  FakeNode node = laptopNode();
  for (const auto& other : platform::kControls)
    if (other.id != row.id) node.controls.erase(other.v4l2Cid);
  fake_->addNode(node);
  platform::Camera& camera = onlyCamera();

  const bool isCameraControl = row.interface == platform::ControlInterface::CameraControl;
  EXPECT_EQ(camera.interfaces().cameraControl, isCameraControl);
  EXPECT_EQ(camera.interfaces().videoProcAmp, !isCameraControl);
  for (const auto& other : platform::kControls) {
    LONG value = 0, flags = 0;
    EXPECT_EQ(camera.getControl(other.id, &value, &flags),
              other.id == row.id ? S_OK : E_PROP_ID_UNSUPPORTED)
        << other.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, V4l2ControlRow, testing::ValuesIn(platform::kControls),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(V4l2Test, FlashIsTheLedModeMenu) {
  fake_->addNode(laptopNode());
  platform::Camera& camera = onlyCamera();
  Flash flash;
  ASSERT_EQ(camera.getFlash(&flash), S_OK);
  EXPECT_EQ(flash.mode, 0u);
  EXPECT_EQ(flash.caps, 2u);
  ASSERT_EQ(camera.setFlash(Flash{1, 0}), S_OK);
  EXPECT_EQ(fake_->controlValue("video0", V4L2_CID_FLASH_LED_MODE), V4L2_FLASH_LED_MODE_TORCH);
  ASSERT_EQ(camera.getFlash(&flash), S_OK);
  EXPECT_EQ(flash.mode, 1u);
  EXPECT_EQ(camera.setFlash(Flash{2, 0}), E_INVALIDARG) << "the driver has no automatic flash";
  EXPECT_EQ(camera.setFlash(Flash{7, 0}), E_INVALIDARG);
  ASSERT_EQ(camera.setFlash(Flash{0, 0}), S_OK);
  EXPECT_EQ(fake_->controlValue("video0", V4L2_CID_FLASH_LED_MODE), V4L2_FLASH_LED_MODE_NONE);
}

// ---- Formats ------------------------------------------------------------------------------------

struct ExpectedFormat {
  GUID subtype;
  UINT32 width, height;
  std::optional<UINT32> fpsNumerator;
  std::optional<LONG> stride;
};

TEST_F(V4l2Test, FormatsInDriverOrderWithDriverStrides) {
  fake_->addNode(laptopNode());
  platform::Camera& camera = onlyCamera();
  const std::vector<ExpectedFormat> expected = {
      {MFVideoFormat_MJPG, 1280, 720, 30, std::nullopt},
      {MFVideoFormat_MJPG, 1280, 720, 15, std::nullopt},
      {MFVideoFormat_MJPG, 640, 480, 30, std::nullopt},
      {MFVideoFormat_MJPG, 640, 480, 15, std::nullopt},
      // JPEG 640x480 at 30 repeats an MJPG type; the Bayer format has no subtype.
      {MFVideoFormat_YUY2, 640, 480, 30, 640 * 2 + 64},
      // The stepwise NV12 range 320..1280 (16) x 240..720 (8), without a rate list.
      {MFVideoFormat_NV12, 320, 240, std::nullopt, 320 + 64},
      {MFVideoFormat_NV12, 640, 360, std::nullopt, 640 + 64},
      {MFVideoFormat_NV12, 640, 480, std::nullopt, 640 + 64},
      {MFVideoFormat_NV12, 800, 600, std::nullopt, 800 + 64},
      {MFVideoFormat_NV12, 1280, 720, std::nullopt, 1280 + 64},
  };
  const auto& formats = camera.formats();
  ASSERT_EQ(formats.size(), expected.size());
  for (size_t i = 0; i < formats.size(); ++i) {
    SCOPED_TRACE(i);
    const NativeFormat& f = formats[i];
    EXPECT_TRUE(f.subtype == expected[i].subtype);
    EXPECT_EQ(f.width, expected[i].width);
    EXPECT_EQ(f.height, expected[i].height);
    EXPECT_EQ(f.fpsNumerator, expected[i].fpsNumerator);
    EXPECT_EQ(f.fpsDenominator, expected[i].fpsNumerator ? std::optional<UINT32>(1) : std::nullopt);
    EXPECT_EQ(f.stride, expected[i].stride);
    EXPECT_EQ(f.parNumerator, 1u);
    EXPECT_EQ(f.parDenominator, 1u);
  }
}

// A node gone while its types are read: the list ends with the types read before, and the
// diagnostic channel says so.
TEST_F(V4l2Test, ANodeGoneWhileItsTypesAreReadKeepsThoseReadBefore) {
  fake_->addNode(laptopNode());
  platform::Camera& camera = onlyCamera();
  const NativeFormat* first = camera.format(0);  // MJPG's four types
  ASSERT_NE(first, nullptr);
  fake_->unplug("video0");
  DiagnosticRecorder recorder;
  EXPECT_EQ(camera.format(4), nullptr);
  ASSERT_EQ(camera.formats().size(), 4u);
  EXPECT_EQ(camera.format(0), first);
  EXPECT_EQ(recorder.messagesFrom("v4l2"),
            (std::vector<std::string>{"/dev/video0: cannot be opened to list its further formats: "
                                      "No such file or directory; 4 types are listed"}));
}

// Types read one at a time are those of the whole list, in its order, each at one address.
TEST_F(V4l2Test, TypesReadOneAtATimeAreThoseOfTheWholeList) {
  fake_->addNode(laptopNode());
  platform::Camera& camera = onlyCamera();
  std::vector<const NativeFormat*> oneByOne;
  while (const NativeFormat* f = camera.format(oneByOne.size())) oneByOne.push_back(f);
  const auto& all = camera.formats();
  ASSERT_EQ(oneByOne.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(oneByOne[i]->subtype == all[i].subtype);
    EXPECT_EQ(oneByOne[i]->width, all[i].width);
    EXPECT_EQ(oneByOne[i]->height, all[i].height);
    EXPECT_EQ(oneByOne[i]->fpsNumerator, all[i].fpsNumerator);
    EXPECT_EQ(oneByOne[i]->stride, all[i].stride);
    EXPECT_EQ(camera.format(i), oneByOne[i]) << "a type stays where it was first read";
  }
  const size_t reads = fake_->ioctlCount(VIDIOC_ENUM_FMT);
  camera.formats();
  camera.format(0);
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_ENUM_FMT), reads) << "read once";
}

// Hosts scanning one camera's types at once see the same types, read from the device once.
TEST_F(V4l2Test, TypesScannedFromSeveralThreadsAreReadOnce) {
  fake_->addNode(laptopNode());
  platform::Camera& camera = onlyCamera();
  std::vector<std::vector<const NativeFormat*>> seen(4);
  std::vector<std::thread> scans;
  for (auto& list : seen)
    scans.emplace_back([&camera, &list] {
      while (const NativeFormat* f = camera.format(list.size())) list.push_back(f);
    });
  for (auto& scan : scans) scan.join();
  for (const auto& list : seen) EXPECT_EQ(list, seen[0]);
  EXPECT_EQ(seen[0].size(), camera.formats().size());
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_ENUM_FMT), 6u) << "each format once, then the end";
}

// vivid lists a size's intervals slowest first; the first type of a size must be its fastest.
TEST_F(V4l2Test, EachSizesRatesFastestFirst) {
  FakeNode node;
  node.formats = {{V4L2_PIX_FMT_YUYV,
                   {{320, 240}, {640, 480}},
                   std::nullopt,
                   {{1, 1}, {1, 10}, {1001, 30000}, {1, 25}, {2, 20}}}};
  fake_->addNode(node);
  std::vector<std::tuple<UINT32, UINT32, UINT32>> listed;  // width, fps numerator, denominator
  for (const NativeFormat& f : onlyCamera().formats())
    listed.emplace_back(*f.width, *f.fpsNumerator, *f.fpsDenominator);
  const std::vector<std::tuple<UINT32, UINT32, UINT32>> expected = {
      {320, 30000, 1001}, {320, 25, 1}, {320, 10, 1}, {320, 20, 2}, {320, 1, 1},
      {640, 30000, 1001}, {640, 25, 1}, {640, 10, 1}, {640, 20, 2}, {640, 1, 1}};
  EXPECT_EQ(listed, expected) << "sizes in driver order; equal rates in driver order";
}

// A multi-planar node is a camera; its single-plane formats stream through the mplane API.
TEST_F(V4l2Test, MultiplanarNodeListsAndStreamsItsSinglePlaneFormats) {
  fake_->addNode(
      multiplanarNode("video3", {{V4L2_PIX_FMT_YUV420M, {{640, 480}}, std::nullopt, {{1, 30}}, 3},
                                 {V4L2_PIX_FMT_YUYV, {{640, 480}}, std::nullopt, {{1, 30}}}}));
  platform::Camera& camera = onlyCamera();
  EXPECT_EQ(camera.identity().devicePath, u"/dev/video3#platform:fake-mplane");
  ASSERT_EQ(camera.formats().size(), 1u);
  EXPECT_TRUE(camera.formats()[0].subtype == MFVideoFormat_YUY2);
  EXPECT_EQ(camera.formats()[0].stride, 1280);

  std::unique_ptr<platform::FrameStream> stream;
  ASSERT_EQ(camera.openStream(0, &stream), S_OK);
  ASSERT_TRUE(fake_->fillBuffer("video3", 0x3C, 614400, timeval{5, 0}, 0));
  ASSERT_TRUE(fake_->fillBuffer("video3", 0x3D, 614400, timeval{5, 40000}, 1));
  platform::FrameRef first, second;
  ASSERT_EQ(stream->nextFrame(&first), S_OK);
  ASSERT_EQ(stream->nextFrame(&second), S_OK);
  EXPECT_EQ(first->length, 614400u) << "bytesused of the plane";
  EXPECT_EQ(first->pitch, 1280);
  EXPECT_EQ(first->data[614399], 0x3C);
  EXPECT_EQ(second->timestamp, 400000);
  first.reset();
  EXPECT_EQ(fake_->queuedBuffers("video3"), 3u) << "requeued as a multi-planar buffer";
  second.reset();
  stream.reset();
  EXPECT_FALSE(fake_->streaming("video3"));
}

TEST(V4l2Formats, FourccsMapToSubtypesByByteOrder) {
  const struct {
    UINT32 fourcc;
    std::optional<GUID> subtype;
  } cases[] = {
      {V4L2_PIX_FMT_YUYV, MFVideoFormat_YUY2},
      {V4L2_PIX_FMT_UYVY, MFVideoFormat_UYVY},
      {V4L2_PIX_FMT_NV12, MFVideoFormat_NV12},
      {V4L2_PIX_FMT_YUV420, MFVideoFormat_I420},
      {V4L2_PIX_FMT_YVU420, MFVideoFormat_YV12},
      {V4L2_PIX_FMT_MJPEG, MFVideoFormat_MJPG},
      {V4L2_PIX_FMT_JPEG, MFVideoFormat_MJPG},
      {V4L2_PIX_FMT_H264, MFVideoFormat_H264},
      {V4L2_PIX_FMT_XBGR32, MFVideoFormat_RGB32},  // B, G, R, X in memory
      {V4L2_PIX_FMT_BGR32, MFVideoFormat_RGB32},
      {V4L2_PIX_FMT_BGR24, MFVideoFormat_RGB24},
      {V4L2_PIX_FMT_RGB24, std::nullopt},  // R, G, B in memory: no subtype has that order
      {V4L2_PIX_FMT_XRGB32, std::nullopt},
      {V4L2_PIX_FMT_SGRBG10, std::nullopt},
      // Little-endian 5-6-5 and X/A-1-5-5-5 words, as RGB565 and RGB555 are; not the big-endian.
      {V4L2_PIX_FMT_RGB565, MFVideoFormat_RGB565},
      {V4L2_PIX_FMT_XRGB555, MFVideoFormat_RGB555},
      {V4L2_PIX_FMT_ARGB555, MFVideoFormat_RGB555},
      {V4L2_PIX_FMT_RGB555, MFVideoFormat_RGB555},
      {V4L2_PIX_FMT_RGB565X, std::nullopt},
      {V4L2_PIX_FMT_RGB555X, std::nullopt},
      // V, U, Y, A bytes are AYUV; A, Y, U, V bytes and an undefined fourth byte are not.
      {V4L2_PIX_FMT_VUYA32, MFVideoFormat_AYUV},
      {V4L2_PIX_FMT_AYUV32, std::nullopt},
      {V4L2_PIX_FMT_VUYX32, std::nullopt},
      {V4L2_PIX_FMT_Y16, MFVideoFormat_L16},
      {V4L2_PIX_FMT_Y16_BE, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto subtype = platform::subtypeForPixelFormat(c.fourcc);
    ASSERT_EQ(subtype.has_value(), c.subtype.has_value()) << std::hex << c.fourcc;
    if (subtype) {
      EXPECT_TRUE(*subtype == *c.subtype) << std::hex << c.fourcc;
    }
  }
}

// What vivid offers beside YUYV: the formats that have a subtype are listed (H264 as a byte stream,
// without a stride), and each one without is reported once on the diagnostic channel.
TEST_F(V4l2Test, FormatsWithoutASubtypeAreReportedAndSkipped) {
  FakeNode node = laptopNode();
  const std::pair<UINT32, const char*> offered[] = {
      {V4L2_PIX_FMT_RGB24, "24-bit RGB 8-8-8"},
      {V4L2_PIX_FMT_RGB565, "16-bit RGB 5-6-5"},
      {V4L2_PIX_FMT_XRGB555, "16-bit XRGB 1-5-5-5"},
      {V4L2_PIX_FMT_VUYA32, "32-bit VUYA 8-8-8-8"},
      {V4L2_PIX_FMT_H264, "H.264"},
      {V4L2_PIX_FMT_ARGB555X, "16-bit ARGB 1-5-5-5 BE"},
  };
  node.formats.clear();
  for (const auto& [fourcc, name] : offered) {
    node.formats.push_back({fourcc, {{64, 48}}, std::nullopt, {{1, 30}}});
    node.formatNames[fourcc] = name;
  }
  fake_->addNode(node);
  DiagnosticRecorder recorder;
  platform::Camera& camera = onlyCamera();
  camera.formats();
  const std::vector<std::string> messages = recorder.messages();

  const struct {
    GUID subtype;
    std::optional<LONG> stride;
  } expected[] = {{MFVideoFormat_RGB565, 64 * 2 + 64},
                  {MFVideoFormat_RGB555, 64 * 2 + 64},
                  {MFVideoFormat_AYUV, 64 * 4 + 64},
                  {MFVideoFormat_H264, std::nullopt}};
  const auto& formats = camera.formats();
  ASSERT_EQ(formats.size(), std::size(expected));
  for (size_t i = 0; i < formats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(formats[i].subtype == expected[i].subtype);
    EXPECT_EQ(formats[i].stride, expected[i].stride);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "v4l2: /dev/video0: format 'RGB3' (24-bit RGB 8-8-8) has no media subtype; skipped",
                "v4l2: /dev/video0: format 'AR15-BE' (16-bit ARGB 1-5-5-5 BE) has no media "
                "subtype; skipped"}));
}

}  // namespace
}  // namespace zul::test
