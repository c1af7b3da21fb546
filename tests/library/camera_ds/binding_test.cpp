// CameraDs binding: which camera Initialize binds, rebinding, Uninitialize, and a fault on each
// platform call that Initialize makes.
#include <string>

#include <gtest/gtest.h>

#include "library/camera_ds/ds_fixture.h"

namespace {

using zul::test::cameraJson;
using zul::test::controlsJson;
using zul::test::kNotInitialized;
using zul::test::machineJson;

class BindingTest : public zul::test::DsTest {};

struct BindCase {
  const char* label;
  std::string machine;
  const char16_t* name;
  HRESULT initialize;
  HRESULT brightness;    // GetBrightness afterwards
  LONG brightnessValue;  // when it succeeds: which camera was bound
};

const std::string kNoVideoProcAmp = controlsJson() + R"(, "interfaces": {"videoProcAmp": false})";
const std::string kNoKsControl = controlsJson() + R"(, "interfaces": {"ksControl": false})";

const BindCase kBindCases[] = {
    {"CaseDiffers", machineJson({cameraJson("Integrated Camera", "path-a", controlsJson(11))}),
     u"INTEGRATED camera", S_OK, S_OK, 11},
    {"FirstOfTwoWithTheName",
     machineJson({cameraJson("Other", "path-o", controlsJson(5)),
                  cameraJson("Cam", "path-1", controlsJson(21)),
                  cameraJson("Cam", "path-2", controlsJson(22))}),
     u"cam", S_OK, S_OK, 21},
    {"SoftwareSourceSkipped",
     machineJson(
         {cameraJson("Cam", "", controlsJson(31)), cameraJson("Cam", "path-2", controlsJson(32))}),
     u"Cam", S_OK, S_OK, 32},
    {"OnlyASoftwareSource", machineJson({cameraJson("Cam", "", controlsJson(31))}), u"Cam", E_FAIL,
     kNotInitialized, 0},
    {"NoSuchName", machineJson({cameraJson("Cam", "path-1")}), u"Cam 2", E_FAIL, kNotInitialized,
     0},
    {"NoDeviceAtAll", machineJson({}), u"Cam", E_FAIL, kNotInitialized, 0},
    {"NotListedInDirectShow",
     machineJson({cameraJson("Cam", "path-1", controlsJson() + R"(, "listedIn": ["setupapi"])")}),
     u"Cam", E_FAIL, kNotInitialized, 0},
    {"NoKsControl", machineJson({cameraJson("Cam", "path-1", kNoKsControl)}), u"Cam", E_FAIL,
     kNotInitialized, 0},
    {"NoVideoAmplifier", machineJson({cameraJson("Cam", "path-1", kNoVideoProcAmp)}), u"Cam", S_OK,
     E_POINTER, 0},
    {"NoStreamConfig",
     machineJson({cameraJson("Cam", "path-1",
                             controlsJson() + R"(, "interfaces": {"streamConfig": false})")}),
     u"Cam", E_FAIL, kNotInitialized, 0},
};

class BindByName : public BindingTest, public testing::WithParamInterface<BindCase> {};

TEST_P(BindByName, BindsTheFirstMatchingDeviceWithAPath) {
  const BindCase& c = GetParam();
  load(c.machine);
  ComPtr<ICameraDs> camera = create();
  EXPECT_EQ(camera->Initialize(c.name), c.initialize);
  LONG value = -1, flags = -1;
  EXPECT_EQ(camera->GetBrightness(&value, &flags), c.brightness);
  if (c.brightness == S_OK) {
    EXPECT_EQ(value, c.brightnessValue);
  }
  // Without IAMVideoProcAmp the rest of the camera still works.
  LONG privacy = -1;
  EXPECT_EQ(camera->GetPrivacy(&privacy, &flags), SUCCEEDED(c.initialize) ? S_OK : kNotInitialized);
  EXPECT_EQ(camera->Uninitialize(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Cases, BindByName, testing::ValuesIn(kBindCases),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(BindingTest, NewObjectAnswersEveryGatedOperationAsNotInitialized) {
  load(machineJson({cameraJson("Cam", "path-1")}));
  ComPtr<ICameraDs> camera = create();
  LONG a = 0, b = 0, c = 0, d = 0, e = 0;
  const HRESULT results[] = {camera->SetPrivacy(1),
                             camera->GetPrivacy(&a, &b),
                             camera->SetBrightness(1),
                             camera->GetBrightness(&a, &b),
                             camera->SetContrast(1),
                             camera->GetContrast(&a, &b),
                             camera->SetSaturation(1),
                             camera->GetSaturation(&a, &b),
                             camera->SetExposure(1),
                             camera->GetExposure(&a, &b),
                             camera->SetFlash(1),
                             camera->GetFlash(&a, &b),
                             camera->GetBrightnessRange(&a, &b, &c, &d, &e),
                             camera->GetContrastRange(&a, &b, &c, &d, &e),
                             camera->GetSaturationRange(&a, &b, &c, &d, &e),
                             camera->GetExposureRange(&a, &b, &c, &d, &e),
                             camera->LaunchPropertiesFrame()};
  for (HRESULT hr : results) EXPECT_EQ(hr, kNotInitialized);
  EXPECT_EQ(camera->Uninitialize(), S_OK);
  EXPECT_EQ(camera->Initialize(nullptr), E_POINTER);
}

TEST_F(BindingTest, UninitializeUnbindsAndCanBeRepeated) {
  load(machineJson({cameraJson("Cam", "path-1")}));
  ComPtr<ICameraDs> camera = bound(u"Cam");
  EXPECT_EQ(camera->SetBrightness(200), S_OK);
  EXPECT_EQ(camera->Uninitialize(), S_OK);
  EXPECT_EQ(camera->SetBrightness(200), kNotInitialized);
  EXPECT_EQ(camera->Uninitialize(), S_OK);
  // And binds again.
  EXPECT_EQ(camera->Initialize(u"Cam"), S_OK);
  EXPECT_EQ(brightnessOf(camera.get()), 200);
}

TEST_F(BindingTest, RebindingWithAnUnknownNameKeepsTheCameraAndFails) {
  load(machineJson({cameraJson("A", "path-a", controlsJson(41))}));
  ComPtr<ICameraDs> camera = bound(u"A");
  EXPECT_EQ(camera->Initialize(u"Nobody"), E_FAIL);
  EXPECT_EQ(brightnessOf(camera.get()), 41);
}

TEST_F(BindingTest, RebindingToAnotherCameraMovesEveryControl) {
  load(machineJson(
      {cameraJson("A", "path-a", controlsJson(41)), cameraJson("B", "path-b", controlsJson(42))}));
  ComPtr<ICameraDs> camera = bound(u"A");
  EXPECT_EQ(camera->Initialize(u"B"), S_OK);
  EXPECT_EQ(brightnessOf(camera.get()), 42);
  EXPECT_EQ(camera->SetExposure(-3), S_OK);
  EXPECT_EQ(camera->Initialize(u"A"), S_OK);
  LONG exposure = 0, flags = 0;
  EXPECT_EQ(camera->GetExposure(&exposure, &flags), S_OK);
  EXPECT_EQ(exposure, -5);  // A's own value: the write went to B
}

TEST_F(BindingTest, RebindingThatFailsAfterTheMatchLeavesTheObjectUnbound) {
  load(machineJson(
      {cameraJson("A", "path-a", controlsJson(41)), cameraJson("B", "path-b", kNoKsControl)}));
  ComPtr<ICameraDs> camera = bound(u"A");
  // B's filter replaced A's and its camera control and amplifier were taken, then the
  // IKsControl query failed: no operation may now drive a mixture of A and B.
  EXPECT_EQ(camera->Initialize(u"B"), E_FAIL);
  LONG value = 0, flags = 0;
  EXPECT_EQ(camera->GetBrightness(&value, &flags), kNotInitialized);
  EXPECT_EQ(camera->SetFlash(1), kNotInitialized);
  EXPECT_EQ(camera->LaunchPropertiesFrame(), kNotInitialized);
}

// A fault on each platform call that Initialize makes: E_FAIL, unbound, and (by the fixture)
// nothing left alive once the object is released.
struct FaultCase {
  const char* label;
  const char* fault;  // the "faults" entry
};

const FaultCase kInitializeFaults[] = {
    {"CreateSystemDeviceEnum",
     R"({"call": "CoCreateInstance", "clsid": "{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}"})"},
    {"CreateClassEnumerator", R"({"call": "ICreateDevEnum::CreateClassEnumerator"})"},
    {"Next", R"({"call": "IEnumMoniker::Next"})"},
    {"BindToStorage", R"({"call": "IMoniker::BindToStorage"})"},
    {"ReadFriendlyName", R"({"call": "IPropertyBag::Read", "times": 1})"},
    {"ReadDevicePath", R"({"call": "IPropertyBag::Read", "after": 1, "times": 1})"},
    {"BindToObject", R"({"call": "IMoniker::BindToObject"})"},
    {"QueryKsControl", R"({"call": "IBaseFilter::QueryInterface", "after": 2, "times": 1})"},
    {"CreateFilterGraph",
     R"({"call": "CoCreateInstance", "clsid": "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"})"},
    {"CreateCaptureGraphBuilder",
     R"({"call": "CoCreateInstance", "clsid": "{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}"})"},
    {"QueryMediaControl", R"({"call": "IGraphBuilder::QueryInterface"})"},
    {"FindInterface", R"({"call": "ICaptureGraphBuilder2::FindInterface"})"},
};

class InitializeFault : public BindingTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(InitializeFault, FailsUnboundAndReleasesEverything) {
  load(machineJson({cameraJson("Cam", "path-1")},
                   std::string(R"("faults": [)") + GetParam().fault + "]"));
  ComPtr<ICameraDs> camera = create();
  EXPECT_EQ(camera->Initialize(u"Cam"), E_FAIL);
  EXPECT_EQ(camera->SetPrivacy(1), kNotInitialized);
  camera = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Calls, InitializeFault, testing::ValuesIn(kInitializeFaults),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
