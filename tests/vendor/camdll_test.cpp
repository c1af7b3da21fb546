// The sample CamDll.dll end to end: the webcam wrapper loads it and drives the platform's first
// virtual camera; what it sets is seen on that camera through the library's ICameraDs.
#include <string>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/platform.h>

#include "support/expected_results.h"
#include "support/live_object_check.h"
#include "support/text.h"

namespace {

using zul::test::kNotInitialized;

// Two cameras: the sample binds the first one only.
constexpr char kTwoCameras[] = R"json({
  "cameras": [
    { "name": "Vendor Camera",
      "controls": {
        "privacy":    { "min": 0, "max": 1, "step": 1, "default": 0, "value": 0, "flags": 2, "caps": 2 },
        "exposure":   { "min": -11, "max": -2, "step": 1, "default": -6, "value": -6, "flags": 1, "caps": 3 },
        "brightness": { "min": -64, "max": 64, "step": 2, "default": 0, "value": 10, "flags": 2, "caps": 2 },
        "contrast":   { "min": 0, "max": 95, "step": 1, "default": 32, "value": 32, "flags": 2, "caps": 2 },
        "saturation": { "min": 0, "max": 100, "step": 1, "default": 64, "value": 64, "flags": 2, "caps": 2 }
      },
      "formats": [ { "subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1] } ] },
    { "name": "Second Camera",
      "controls": {
        "privacy":    { "min": 0, "max": 1, "step": 1, "default": 0, "value": 0, "flags": 2, "caps": 2 },
        "brightness": { "min": -64, "max": 64, "step": 2, "default": 0, "value": 10, "flags": 2, "caps": 2 }
      },
      "formats": [ { "subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1] } ] }
  ]
})json";

// One camera with a brightness control only.
constexpr char kNoPrivacy[] = R"json({
  "cameras": [
    { "name": "Plain Camera",
      "controls": {
        "brightness": { "min": 0, "max": 255, "step": 1, "default": 128, "value": 128, "flags": 2, "caps": 2 }
      },
      "formats": [ { "subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1] } ] }
  ]
})json";

constexpr char kNoCamera[] = R"json({ "cameras": [] })json";

INT_PTR addressOf(INT32* value) { return reinterpret_cast<INT_PTR>(value); }

// What the camera named `name` holds now, read through the library's DirectShow camera.
void expectSeenOnTheCamera(const std::u16string& name, LONG privacy, LONG brightness) {
  SCOPED_TRACE(zul::test::toUtf8(name));
  struct ComApartment {
    ComApartment() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    ~ComApartment() { CoUninitialize(); }
  } apartment;
  ComPtr<ICameraDs> camera;
  ASSERT_EQ(CreateCameraDsInstance(camera.put()), S_OK);
  ASSERT_EQ(camera->Initialize(name.c_str()), S_OK);
  LONG value = -1;
  LONG flags = 0;
  ASSERT_EQ(camera->GetPrivacy(&value, &flags), S_OK);
  EXPECT_EQ(value, privacy);
  ASSERT_EQ(camera->GetBrightness(&value, &flags), S_OK);
  EXPECT_EQ(value, brightness);
  camera->Uninitialize();
}

class SampleVendorLibrary : public zul::test::LiveObjectTest {
 protected:
  void load(const char* machine) {
    char error[256] = {};
    ASSERT_EQ(PlatformLoadMachine(machine, "vendor-test.json", error, sizeof error), S_OK) << error;
    ASSERT_EQ(CreateWebcamWrapperInstance(wrapper_.put()), S_OK);
  }
  void TearDown() override {
    wrapper_ = nullptr;
    LiveObjectTest::TearDown();
  }

  ComPtr<IWebcamWrapper> wrapper_;
};

TEST_F(SampleVendorLibrary, DrivesThePlatformsFirstCamera) {
  load(kTwoCameras);
  // The wrapper's Initialize returns GetCamCap's bits: all five controls.
  ASSERT_EQ(wrapper_->Initialize(0), 0x1F);
  EXPECT_EQ(wrapper_->IsPrivacySupported(), TRUE);
  EXPECT_EQ(wrapper_->QueryPrivacyStatus(), 0);

  EXPECT_EQ(wrapper_->SetPrivacyStatus(1), S_OK);
  INT32 status = -1;
  EXPECT_EQ(wrapper_->GetPrivacyStatus(&status), S_OK);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(wrapper_->SetBrightness(20), S_OK);
  INT32 brightness = 0;
  EXPECT_EQ(wrapper_->GetBrightnessStatus(addressOf(&brightness)), S_OK);
  EXPECT_EQ(brightness, 20);

  INT32 min = 0, max = 0, step = 0, def = 0, caps = 0;
  EXPECT_EQ(wrapper_->GetBrightnessRange(addressOf(&min), addressOf(&max), addressOf(&step),
                                         addressOf(&def)),
            S_OK);
  EXPECT_EQ((std::to_string(min) + " " + std::to_string(max) + " " + std::to_string(step) + " " +
             std::to_string(def)),
            "-64 64 2 0");
  EXPECT_EQ(wrapper_->GetExposureRange(addressOf(&min), addressOf(&max), addressOf(&step),
                                       addressOf(&def), addressOf(&caps)),
            S_OK);
  EXPECT_EQ((std::to_string(min) + " " + std::to_string(max) + " " + std::to_string(step) + " " +
             std::to_string(def) + " " + std::to_string(caps)),
            "-11 -2 1 -6 3");
  EXPECT_EQ(wrapper_->SetupVideoWindow(0x1234, 640, 480, 0), S_OK);
  EXPECT_EQ(wrapper_->RenderWebcam(), S_OK);

  expectSeenOnTheCamera(u"Vendor Camera", 1, 20);
  expectSeenOnTheCamera(u"Second Camera", 0, 10);
  wrapper_->Uninitialize();
}

// The sample's own failures reach the host unchanged.
TEST_F(SampleVendorLibrary, RefusesBadWordsWithItsDocumentedResults) {
  load(kTwoCameras);
  ASSERT_EQ(wrapper_->Initialize(0), 0x1F);
  INT32 value = 0;
  const struct {
    const char* what;
    HRESULT result;
    HRESULT expected;
  } cases[] = {
      {"brightness above its range", wrapper_->SetBrightness(65), E_INVALIDARG},
      {"a value wider than 32 bits", wrapper_->SetContrast(INT_PTR{1} << 40), E_INVALIDARG},
      {"privacy state 2", wrapper_->SetPrivacy(2), E_INVALIDARG},
      {"a null range pointer",
       wrapper_->GetContrastRange(addressOf(&value), 0, addressOf(&value), addressOf(&value)),
       E_POINTER},
      {"a null status pointer", wrapper_->GetSaturationStatus(0), E_POINTER},
      {"an empty video window", wrapper_->SetupVideoWindow(0x1234, 0, 480, 0), E_INVALIDARG},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  wrapper_->Uninitialize();
}

TEST_F(SampleVendorLibrary, CameraWithoutPrivacyControlIsReportedAsSuch) {
  load(kNoPrivacy);
  ASSERT_EQ(wrapper_->Initialize(0), 0x2);  // brightness only
  EXPECT_EQ(wrapper_->IsPrivacySupported(), FALSE);
  EXPECT_EQ(wrapper_->QueryPrivacyStatus(), 15);
  INT32 status = -1;
  EXPECT_EQ(wrapper_->GetPrivacyStatus(&status), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(status, 15);
  EXPECT_EQ(wrapper_->SetPrivacy(1), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(wrapper_->SetExposure(-5), E_PROP_ID_UNSUPPORTED);
  wrapper_->Uninitialize();
}

TEST_F(SampleVendorLibrary, WithoutACameraNothingStarts) {
  load(kNoCamera);
  EXPECT_EQ(wrapper_->Initialize(0), E_FAIL);
  EXPECT_EQ(wrapper_->IsInitialized(), FALSE);
  // Ungated operations reach the loaded library, which has no session.
  EXPECT_EQ(wrapper_->RenderWebcam(), kNotInitialized);
  EXPECT_EQ(wrapper_->QueryPrivacyStatus(), 15);
  wrapper_->Uninitialize();
}

}  // namespace
