// The library against a USB camera driven by the kernel's uvcvideo: the software camera of
// tests/vm/uvc_camera.cpp, plugged in by scripts/v4l2-vm-test. Each test is skipped where that
// camera is absent (any machine but the VM); in the VM a skip fails the run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <unistd.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>

#include "devices/device_model.h"
#include "support/capture_fixture.h"
#include "support/live_object_check.h"
#include "uvc_camera_config.h"

namespace zul::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// uvcvideo names the node after the USB product string and the function's interface string.
constexpr const WCHAR* kName = u"Zul USB Camera: UVC Camera";
constexpr const char* kNodeName = "Zul USB Camera: UVC Camera";
constexpr const WCHAR* kBulkName = u"Zul Bulk Camera";
constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A camera program's log, where each SET_CUR it received is a line: the gadget's, or with
// ZUL_BULK_CAMERA_LOG the USB device's.
std::string cameraLog(const char* variable = "ZUL_UVC_CAMERA_LOG") {
  const char* path = std::getenv(variable);
  return path == nullptr ? std::string() : readText(path);
}

// The /dev/video* nodes uvcvideo made for a camera (capture and metadata).
int uvcNodes(const char* nodeName = kNodeName) {
  int count = 0;
  if (DIR* dir = opendir("/sys/class/video4linux")) {
    while (dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).rfind("video", 0) != 0) continue;
      std::string name = readText(std::string("/sys/class/video4linux/") + entry->d_name + "/name");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      if (name == nodeName) ++count;
    }
    closedir(dir);
  }
  return count;
}

int openFds() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// Binds the gadget to its device controller ("" unbinds: the camera is unplugged).
void setUdc(const std::string& udc) {
  std::ofstream out(std::string(kGadgetDirectory) + "/UDC");
  out << udc << "\n";
  out.close();
  ASSERT_TRUE(out) << "cannot write " << kGadgetDirectory << "/UDC";
}

class UvcDeviceTest : public LiveObjectTest {
 protected:
  void SetUp() override {
    LiveObjectTest::SetUp();
    if (uvcNodes(nodeName_) == 0)
      GTEST_SKIP() << "no uvcvideo node of the software camera '" << nodeName_
                   << "' (scripts/v4l2-vm-test plugs it)";
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    comStarted_ = true;
    ASSERT_EQ(CreateCameraDsInstance(ds_.put()), S_OK);
  }
  void TearDown() override {
    ds_.reset();
    if (comStarted_) CoUninitialize();
    LiveObjectTest::TearDown();
  }
  // IsSystemCamera's answer for the fixture's camera, the device path in `path`.
  bool listed(std::u16string* path = nullptr) {
    BOOL found = FALSE;
    WCHAR text[256] = {};
    const HRESULT result = ds_->IsSystemCamera(name_, &found, text, 256);
    EXPECT_TRUE(result == S_OK || result == S_FALSE) << std::hex << result;
    if (path != nullptr) *path = text;
    return found != FALSE;
  }
  ComPtr<ICameraDs> ds_;
  bool comStarted_ = false;
  const char* nodeName_ = kNodeName;
  const WCHAR* name_ = kName;
};

// The camera as a USB device of its own (uvc_camera usbip): every control, and frames.
class BulkCameraTest : public UvcDeviceTest {
 protected:
  BulkCameraTest() {
    nodeName_ = kBulkProduct;
    name_ = kBulkName;
  }
  static std::string log() { return cameraLog("ZUL_BULK_CAMERA_LOG"); }
  // Waits for the camera to log `line` (a whole line) after log position `from`.
  static bool logged(const std::string& line, size_t from) {
    return waitFor(
        [&] {
          const std::string text = log();
          return text.size() > from && text.find(line + "\n", from) != std::string::npos;
        },
        milliseconds(2000));
  }
};

// The controls the kernel's function cannot offer, through ICameraDs: each write one SET_CUR at
// the camera and read back. Exposure counts log2 seconds where UVC counts 100 us units: the
// camera's 1 .. 10000 units (0.1 ms .. 1 s) is -13 .. 0, its default 156 units (15.6 ms) is -6;
// its AE mode starts in aperture priority, which reads as auto, and a manual write switches it
// to manual (1) before the time goes out.
TEST_F(BulkCameraTest, ControlsCrossTheBusInTheCamerasUnits) {
  ASSERT_EQ(ds_->Initialize(kBulkName), S_OK);
  LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
  ASSERT_EQ(ds_->GetExposureRange(&min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(min, -13);
  EXPECT_EQ(max, 0);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(def, -6);
  EXPECT_EQ(caps, 3) << "aperture priority is an automatic mode";
  LONG value = 0, flags = 0;
  ASSERT_EQ(ds_->GetExposure(&value, &flags), S_OK);
  EXPECT_EQ(value, -6);
  EXPECT_EQ(flags, 1) << "aperture priority reads as auto";

  size_t from = log().size();
  ASSERT_EQ(ds_->SetExposure(-5), S_OK);
  EXPECT_TRUE(logged("uvc_camera: SET_CUR exposure-mode 1", from));
  // 2^-5 s is 312.5 units: either neighbour is the driver's nearest step.
  EXPECT_TRUE(waitFor(
      [&] {
        const std::string text = log().substr(from);
        return text.find("uvc_camera: SET_CUR exposure-time 312\n") != std::string::npos ||
               text.find("uvc_camera: SET_CUR exposure-time 313\n") != std::string::npos;
      },
      milliseconds(2000)))
      << log().substr(from);
  ASSERT_EQ(ds_->GetExposure(&value, &flags), S_OK);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(flags, 2);
  from = log().size();
  EXPECT_EQ(ds_->SetExposure(-14), E_INVALIDARG);
  EXPECT_EQ(log().size(), from) << "a refused write reached the camera";

  // Auto (the camera control's flag 1) is aperture priority, the camera's only automatic mode;
  // ICameraDs writes manual only, so through the device model the control interfaces use.
  platform::CameraRef camera;
  for (const platform::CameraRef& listed : platform::DeviceModel::instance().cameras())
    if (listed->identity().friendlyName == kBulkName) camera = listed;
  ASSERT_TRUE(camera);
  from = log().size();
  ASSERT_EQ(camera->setControl(platform::ControlId::Exposure, -5, 1), S_OK);
  EXPECT_TRUE(logged("uvc_camera: SET_CUR exposure-mode 8", from)) << log().substr(from);
  ASSERT_EQ(ds_->GetExposure(&value, &flags), S_OK);
  EXPECT_EQ(flags, 1);

  const struct {
    const char* name;  // as the camera logs it
    HRESULT (ICameraDs::*set)(LONG);
    HRESULT (ICameraDs::*get)(LONG*, LONG*);
    LONG value;
  } cases[] = {
      {"privacy", &ICameraDs::SetPrivacy, &ICameraDs::GetPrivacy, 1},
      {"privacy", &ICameraDs::SetPrivacy, &ICameraDs::GetPrivacy, 0},
      {"contrast", &ICameraDs::SetContrast, &ICameraDs::GetContrast, 30},
      {"saturation", &ICameraDs::SetSaturation, &ICameraDs::GetSaturation, 90},
      {"brightness", &ICameraDs::SetBrightness, &ICameraDs::GetBrightness, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    from = log().size();
    ASSERT_EQ((ds_.get()->*c.set)(c.value), S_OK);
    EXPECT_TRUE(
        logged("uvc_camera: SET_CUR " + std::string(c.name) + " " + std::to_string(c.value), from));
    LONG got = 99;
    ASSERT_EQ((ds_.get()->*c.get)(&got, &flags), S_OK);
    EXPECT_EQ(got, c.value);
  }
  EXPECT_EQ(ds_->Uninitialize(), S_OK);
}

// One camera, though uvcvideo made a capture and a metadata node; named and made by the USB
// device's strings.
TEST_F(UvcDeviceTest, ListedOnceWithTheUsbStrings) {
  EXPECT_EQ(uvcNodes(), 2) << "uvcvideo gives a UVC 1.1 camera a metadata node beside capture";
  std::u16string path;
  ASSERT_TRUE(listed(&path));
  EXPECT_EQ(path.rfind(u"/dev/video", 0), 0u);
  WCHAR maker[64] = {};
  ASSERT_EQ(ds_->GetDeviceManufacturer(kName, maker, 64), S_OK);
  EXPECT_EQ(std::u16string(maker), u"Zul Imaging");

  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  {
    ComPtr<ICameraMf> mf;
    ASSERT_EQ(CreateCameraMfInstance(mf.put()), S_OK);
    BOOL found = FALSE;
    EXPECT_EQ(mf->IsSystemCamera(kName, &found), S_OK);
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(MFShutdown(), S_OK);
}

// Brightness writes cross the bus as SET_CUR requests (the camera logs each) and read back; a
// refused write sends none. The kernel's function offers no other control to the host.
TEST_F(UvcDeviceTest, BrightnessReachesTheCameraAndReadsBack) {
  ASSERT_EQ(ds_->Initialize(kName), S_OK);
  LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
  ASSERT_EQ(ds_->GetBrightnessRange(&min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(min, -64);
  EXPECT_EQ(max, 64);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(def, 0);
  EXPECT_EQ(caps, 2);

  for (LONG value : {17, -64, 64, 0}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(ds_->SetBrightness(value), S_OK);
    const std::string line = "SET_CUR brightness " + std::to_string(value) + "\n";
    EXPECT_TRUE(
        waitFor([&] { return cameraLog().find(line) != std::string::npos; }, milliseconds(2000)))
        << "the camera did not log '" << line << "'";
    LONG got = 99, flags = 0;
    ASSERT_EQ(ds_->GetBrightness(&got, &flags), S_OK);
    EXPECT_EQ(got, value);
    EXPECT_EQ(flags, 2);
  }
  const size_t before = cameraLog().size();
  EXPECT_EQ(ds_->SetBrightness(65), E_INVALIDARG);
  EXPECT_EQ(cameraLog().size(), before) << "a refused write reached the camera";

  // Contrast and saturation are not in the processing unit the kernel describes.
  LONG value = 0, flags = 0;
  EXPECT_EQ(ds_->GetContrast(&value, &flags), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(ds_->GetSaturation(&value, &flags), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(ds_->Uninitialize(), S_OK);
}

// The host side of a capture: every callback, with the time it came.
struct Deliveries {
  std::mutex mutex;
  std::vector<std::pair<HRESULT, Clock::time_point>> calls;
  size_t failures() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& call : calls) n += FAILED(call.first) ? 1 : 0;
    return n;
  }
  size_t successes() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& call : calls) n += SUCCEEDED(call.first) ? 1 : 0;
    return n;
  }
}* gDeliveries = nullptr;

HRESULT onSample(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample*) {
  std::lock_guard lock(gDeliveries->mutex);
  gDeliveries->calls.emplace_back(status, Clock::now());
  return S_OK;
}

// A capture of `name` at 160x120 through ICameraMf, started once `started` (given the
// deliveries) holds, then unplugged by `unplug`: one failure, ERROR_DEVICE_NOT_CONNECTED within
// 500 ms of the unplug, then nothing; StopCapture returns at once and no descriptor stays open.
void captureAndUnplug(const WCHAR* name, const std::function<bool(Deliveries&)>& started,
                      const std::function<void()>& unplug) {
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  Deliveries deliveries;
  gDeliveries = &deliveries;
  const int fdsBefore = openFds();
  {
    ComPtr<ICameraMf> mf;
    ASSERT_EQ(CreateCameraMfInstance(mf.put()), S_OK);
    ASSERT_EQ(mf->Initialize(160, 120, onSample), S_OK);
    ASSERT_EQ(mf->StartCapture(name), S_OK);
    EXPECT_TRUE(waitFor([&] { return started(deliveries); })) << "the capture did not start";

    const Clock::time_point unplugged = Clock::now();
    unplug();
    EXPECT_TRUE(waitFor([&] { return deliveries.failures() > 0; }, milliseconds(2000)));
    std::this_thread::sleep_for(milliseconds(300));  // room for a second, wrong, failure
    {
      std::lock_guard lock(deliveries.mutex);
      size_t failures = 0;
      for (const auto& [status, when] : deliveries.calls) {
        if (SUCCEEDED(status)) continue;
        ++failures;
        EXPECT_EQ(status, kNotConnected);
        EXPECT_LE(std::chrono::duration_cast<milliseconds>(when - unplugged).count(), 500);
      }
      EXPECT_EQ(failures, 1u);
    }
    const Clock::time_point stopping = Clock::now();
    EXPECT_EQ(mf->StopCapture(), S_OK);
    EXPECT_LT(Clock::now() - stopping, milliseconds(1000)) << "StopCapture hung";
  }
  EXPECT_EQ(MFShutdown(), S_OK);
  gDeliveries = nullptr;
  EXPECT_TRUE(waitFor([&] { return openFds() == fdsBefore; }, milliseconds(2000)))
      << openFds() - fdsBefore << " descriptors left open";
}

// The gadget unbound from its controller while a capture runs: the unplug scenario; gone from
// the listing, and once bound again listed at the same device path with its controls answering.
TEST_F(UvcDeviceTest, UnplugDuringCaptureFailsOnceAndReplugListsItAgain) {
  std::u16string path;
  ASSERT_TRUE(listed(&path));
  // The host has started the stream (the camera saw it) and its isochronous transfers have
  // failed (USB/IP's device controller carries none); an unplug with them still in flight
  // leaves the virtual controllers unable to take the camera back.
  const size_t from = cameraLog().size();
  const auto started = [&](Deliveries&) {
    if (cameraLog().find("stream on", from) == std::string::npos) return false;
    std::this_thread::sleep_for(milliseconds(300));
    return true;
  };
  captureAndUnplug(kName, started, [] { setUdc(""); });
  EXPECT_FALSE(listed()) << "an unplugged camera is still listed";

  setUdc(kUdc);
  EXPECT_TRUE(waitFor([&] { return uvcNodes() == 2; }, milliseconds(20000)))
      << "the camera did not come back";
  std::u16string again;
  ASSERT_TRUE(waitFor([&] { return listed(&again); }, milliseconds(5000)));
  EXPECT_EQ(again, path) << "the device path changed across the re-plug";
  ASSERT_EQ(ds_->Initialize(kName), S_OK);
  LONG value = 0, flags = 0;
  EXPECT_EQ(ds_->GetBrightness(&value, &flags), S_OK);
  EXPECT_EQ(ds_->Uninitialize(), S_OK);
}

// The USB-device camera unplugged while its frames flow (its program lets go of the bus, as a
// pulled cable does): the unplug scenario; gone from the listing; plugged in again, listed at
// the same device path and a new capture gets frames.
TEST_F(BulkCameraTest, UnplugWhileFramesFlowFailsOnceAndReplugCapturesAgain) {
  const char* pid = std::getenv("ZUL_BULK_CAMERA_PID");
  ASSERT_NE(pid, nullptr) << "ZUL_BULK_CAMERA_PID names the camera program";
  const auto signal = [&](int number) { ASSERT_EQ(kill(std::atoi(pid), number), 0); };
  std::u16string path;
  ASSERT_TRUE(listed(&path));
  const auto framesFlow = [](Deliveries& d) { return d.successes() >= 3; };
  captureAndUnplug(kBulkName, framesFlow, [&] { signal(SIGUSR2); });
  EXPECT_FALSE(listed()) << "an unplugged camera is still listed";

  signal(SIGUSR1);
  EXPECT_TRUE(waitFor([&] { return uvcNodes(kBulkProduct) == 2; }, milliseconds(20000)))
      << "the camera did not come back";
  std::u16string again;
  ASSERT_TRUE(waitFor([&] { return listed(&again); }, milliseconds(5000)));
  EXPECT_EQ(again, path) << "the device path changed across the re-plug";
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  {
    Deliveries deliveries;
    gDeliveries = &deliveries;
    ComPtr<ICameraMf> mf;
    ASSERT_EQ(CreateCameraMfInstance(mf.put()), S_OK);
    ASSERT_EQ(mf->Initialize(160, 120, onSample), S_OK);
    ASSERT_EQ(mf->StartCapture(kBulkName), S_OK);
    EXPECT_TRUE(waitFor([&] { return framesFlow(deliveries); })) << "no frames after the re-plug";
    EXPECT_EQ(mf->StopCapture(), S_OK);
    EXPECT_EQ(deliveries.failures(), 0u);
    gDeliveries = nullptr;
  }
  EXPECT_EQ(MFShutdown(), S_OK);
}

}  // namespace
}  // namespace zul::test
