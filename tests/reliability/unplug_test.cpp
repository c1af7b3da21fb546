// A virtual camera unplugged by its description, at a frame or at a time, while a host captures
// from it and holds its controls: the capture ends with ERROR_DEVICE_NOT_CONNECTED once, the
// controls answer the same, and the camera leaves every listing.
#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "reliability/process_counts.h"

namespace {

constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

struct Deliveries {
  std::mutex mutex;
  std::vector<HRESULT> statuses;
} gDeliveries;

HRESULT recordStatus(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample*) {
  std::lock_guard lock(gDeliveries.mutex);
  gDeliveries.statuses.push_back(status);
  return status;
}

UINT32 mediaFoundationCameras() {
  ComPtr<IMFAttributes> attributes;
  MFCreateAttributes(attributes.put(), 1);
  attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  if (FAILED(MFEnumDeviceSources(attributes.get(), &devices, &count))) return 0;
  for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
  CoTaskMemFree(devices);
  return count;
}

struct UnplugCase {
  const char* name;
  const char* unplug;  // the camera's "unplug" value
  bool paced;
  size_t framesFirst;  // frames delivered before the end; -1 (SIZE_MAX): some
};
void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.name; }

class Unplugged : public ::testing::TestWithParam<UnplugCase> {
 protected:
  void TearDown() override { PlatformLoadMachine("{}", nullptr, nullptr, 0); }
};

TEST_P(Unplugged, EndsTheCaptureOnceFailsTheControlsAndLeavesTheListings) {
  const std::string machine = std::string(R"({"cameras": [
    {"name": "Other", "devicePath": "\\\\?\\usb#other"},
    {"name": "Cam", "devicePath": "\\\\?\\usb#cam", "paced": )") +
                              (GetParam().paced ? "true" : "false") + R"(, "unplug": )" +
                              GetParam().unplug + R"(,
     "formats": [{"subtype": "YUY2", "width": 64, "height": 48, "fps": [100, 1]}],
     "controls": {"brightness": {"min": 0, "max": 255, "value": 130}}}]})";
  char error[512] = {};
  ASSERT_EQ(PlatformLoadMachine(machine.c_str(), "unplug.json", error, sizeof error), S_OK)
      << error;
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  const ULONG live = PlatformLiveObjects();
  {
    std::lock_guard lock(gDeliveries.mutex);
    gDeliveries.statuses.clear();
  }
  {
    ComPtr<ICameraDs> controls;
    ASSERT_EQ(CreateCameraDsInstance(controls.put()), S_OK);
    ASSERT_EQ(controls->Initialize(u"Cam"), S_OK);
    ASSERT_EQ(mediaFoundationCameras(), 2u);
    ComPtr<ICameraMf> capture;
    ASSERT_EQ(CreateCameraMfInstance(capture.put()), S_OK);
    ASSERT_EQ(capture->Initialize(64, 48, recordStatus), S_OK);
    ASSERT_EQ(capture->StartCapture(u"Cam"), S_OK);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard lock(gDeliveries.mutex);
        if (!gDeliveries.statuses.empty() && FAILED(gDeliveries.statuses.back())) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the capture did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a wrong second end
    {
      std::lock_guard lock(gDeliveries.mutex);
      const auto& statuses = gDeliveries.statuses;
      ASSERT_GE(statuses.size(), 1u);
      EXPECT_EQ(statuses.back(), kNotConnected);
      for (size_t i = 0; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i], S_OK) << i;
      if (GetParam().framesFirst != SIZE_MAX) {
        EXPECT_EQ(statuses.size(), GetParam().framesFirst + 1);
      }
    }

    LONG value = 0, flags = 0;
    EXPECT_EQ(controls->GetBrightness(&value, &flags), kNotConnected);
    EXPECT_EQ(controls->SetBrightness(100), kNotConnected);
    EXPECT_EQ(mediaFoundationCameras(), 1u);
    BOOL found = TRUE;
    WCHAR path[64] = {};
    EXPECT_EQ(controls->IsSystemCamera(u"Cam", &found, path, 64), S_FALSE);
    EXPECT_EQ(found, FALSE);
    EXPECT_EQ(capture->StopCapture(), S_OK);
    EXPECT_EQ(capture->StartCapture(u"Cam"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
        << "a camera that is gone is not found again";
    controls->Uninitialize();
  }
  EXPECT_EQ(zul::test::settledLiveObjects(live), live);
  EXPECT_EQ(MFShutdown(), S_OK);
  CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, Unplugged,
    ::testing::Values(UnplugCase{"AtTheFourthFrame", R"({"frame": 3})", false, 3},
                      UnplugCase{"AtTheFirstFrame", R"({"frame": 0})", false, 0},
                      UnplugCase{"AfterFiftyMilliseconds", R"({"ms": 50})", true, SIZE_MAX}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
