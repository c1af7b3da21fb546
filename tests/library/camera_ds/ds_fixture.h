// The fixture of the CameraDs scenarios: a COM-initialised thread, a machine description per
// scenario, and no platform object left alive at the end.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/platform.h>

#include "support/expected_results.h"
#include "support/live_object_check.h"

namespace zul::test {

// The six controls with distinct values, so that a read shows which control it reached; the
// brightness value tells cameras apart.
inline std::string controlsJson(int brightness = 130) {
  return R"("controls": {
  "privacy":    {"min": 0, "max": 1, "step": 1, "default": 0, "value": 1, "flags": 2, "caps": 2},
  "exposure":   {"min": -11, "max": -2, "step": 1, "default": -6, "value": -5, "flags": 1, "caps": 3},
  "brightness": {"min": 0, "max": 255, "step": 1, "default": 128, "value": )" +
         std::to_string(brightness) + R"(, "flags": 2, "caps": 3},
  "contrast":   {"min": 0, "max": 100, "step": 1, "default": 50, "value": 51, "flags": 2, "caps": 2},
  "saturation": {"min": 0, "max": 200, "step": 2, "default": 100, "value": 102, "flags": 2, "caps": 2},
  "flash":      {"mode": 0, "caps": 2}})";
}
inline const std::string kAllControls = controlsJson();

// A camera of the description: name, device path (empty: a software source), further keys.
inline std::string cameraJson(const std::string& name, const std::string& devicePath,
                              const std::string& extra = kAllControls) {
  std::string json = R"({"name": ")" + name + R"(", "devicePath": )" +
                     (devicePath.empty() ? "null" : "\"" + devicePath + "\"");
  if (!extra.empty()) json += ", " + extra;
  return json + "}";
}

inline std::string machineJson(const std::vector<std::string>& cameras,
                               const std::string& rest = "") {
  std::string json = R"({"cameras": [)";
  for (size_t i = 0; i < cameras.size(); ++i) json += (i ? ", " : "") + cameras[i];
  json += "]";
  if (!rest.empty()) json += ", " + rest;
  return json + "}";
}

class DsTest : public LiveObjectTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    LiveObjectTest::SetUp();
  }
  void TearDown() override {
    LiveObjectTest::TearDown();
    // The next scenario starts from an empty machine without fault points.
    PlatformLoadMachine(R"({"cameras": []})", "empty.json", nullptr, 0);
    CoUninitialize();
  }

  static void load(const std::string& json) {
    char error[512] = {};
    ASSERT_EQ(PlatformLoadMachine(json.c_str(), "ds-test.json", error, sizeof error), S_OK)
        << error << "\n"
        << json;
  }

  static ComPtr<ICameraDs> create() {
    ComPtr<ICameraDs> camera;
    EXPECT_EQ(CreateCameraDsInstance(camera.put()), S_OK);
    return camera;
  }

  // A new object bound to the named camera.
  static ComPtr<ICameraDs> bound(const char16_t* name) {
    ComPtr<ICameraDs> camera = create();
    EXPECT_EQ(camera->Initialize(name), S_OK);
    return camera;
  }

  // The brightness a bound object reads, which tells the test cameras apart.
  static LONG brightnessOf(ICameraDs* camera) {
    LONG value = -1, flags = -1;
    EXPECT_EQ(camera->GetBrightness(&value, &flags), S_OK);
    return value;
  }
};

}  // namespace zul::test
