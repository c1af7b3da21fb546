// CameraDs against the test camera through Windows' own DirectShow, SetupAPI and property frame:
// the cameras that ZulTestCamera.dll registered (regsvr32, before these tests) are listed by the
// system device enumerator, bound through their monikers, controlled through the filter's own
// interfaces, probed through the capture graph builder, and released to the last object.
#include <functional>
#include <string>

#include <dshow.h>
#include <gtest/gtest.h>
#include <ks.h>
#include <ksproxy.h>
#include <setupapi.h>

#include <zulcamera/zulcamera.h>

#include "test_camera.h"

namespace {

using zul::test_camera::kDevices;

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8007139F);
constexpr const wchar_t* kCamera = L"Zul Test Camera";
constexpr const wchar_t* kSecondCamera = L"Zul Second Camera";
constexpr const wchar_t* kSoftwareSource = L"Zul Software Source";

// The test camera's server as COM loads it: the DLL that its class's InprocServer32 names.
struct TestCameraServer {
  decltype(&TestCameraLiveObjects) liveObjects = nullptr;
  decltype(&TestCameraPagesGiven) pagesGiven = nullptr;
  decltype(&TestCameraPagesShown) pagesShown = nullptr;
};

template <class Function>
Function entry(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

TestCameraServer loadServer() {
  TestCameraServer server;
  wchar_t path[MAX_PATH] = {};
  DWORD size = sizeof(path);
  if (RegGetValueW(HKEY_CLASSES_ROOT,
                   L"CLSID\\{A03BF75F-A7BF-4735-9B68-18711D3A2A79}\\InprocServer32", nullptr,
                   RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS)
    return server;
  HMODULE module = LoadLibraryW(path);  // kept loaded for the suite: COM loads the same module
  if (module == nullptr) return server;
  server.liveObjects = entry<decltype(&TestCameraLiveObjects)>(module, "TestCameraLiveObjects");
  server.pagesGiven = entry<decltype(&TestCameraPagesGiven)>(module, "TestCameraPagesGiven");
  server.pagesShown = entry<decltype(&TestCameraPagesShown)>(module, "TestCameraPagesShown");
  return server;
}

class TestCameraTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = loadServer(); }

  // A single-threaded apartment, as a host that shows the property frame has.
  void SetUp() override {
    ASSERT_TRUE(server_.liveObjects && server_.pagesGiven && server_.pagesShown)
        << "ZulTestCamera.dll is not registered (regsvr32)";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CreateCameraDsInstance(&camera_), S_OK);
  }
  // Every scenario gives back every object of the test camera it obtained.
  void TearDown() override {
    if (camera_ != nullptr) {
      EXPECT_EQ(camera_->Release(), 0u);
    }
    EXPECT_EQ(server_.liveObjects(), 0);
    CoUninitialize();
  }

  static TestCameraServer server_;
  ICameraDs* camera_ = nullptr;
};

TestCameraServer TestCameraTest::server_;

// ---- Binding

class BindsByName : public TestCameraTest, public testing::WithParamInterface<const wchar_t*> {};

// The friendly name matches without regard to case; the bound object holds the filter and its
// interfaces (objects of the camera alive) until Uninitialize gives back every one.
TEST_P(BindsByName, AndUninitializeReleasesEveryObjectOfTheCamera) {
  ASSERT_EQ(camera_->Initialize(GetParam()), S_OK);
  LONG value = 0, flags = 0;
  EXPECT_EQ(camera_->GetBrightness(&value, &flags), S_OK);
  EXPECT_GT(server_.liveObjects(), 0);
  EXPECT_EQ(camera_->Uninitialize(), S_OK);
  EXPECT_EQ(server_.liveObjects(), 0);
  EXPECT_EQ(camera_->GetBrightness(&value, &flags), kNotInitialized);
  EXPECT_EQ(camera_->Uninitialize(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Names, BindsByName,
                         testing::Values(L"Zul Test Camera", L"zul test camera", L"ZUL TEST CAMERA",
                                         L"Zul Second Camera"));

// Releasing a bound object releases what it holds.
TEST_F(TestCameraTest, ReleasingABoundObjectReleasesTheCamera) {
  ASSERT_EQ(camera_->Initialize(kCamera), S_OK);
  EXPECT_EQ(camera_->Release(), 0u);
  camera_ = nullptr;
}

// A bound object bound again: a name of no device changes nothing; another camera's name takes
// that camera and gives back the first one's objects.
TEST_F(TestCameraTest, BindingAgainKeepsOrReplacesTheCamera) {
  ASSERT_EQ(camera_->Initialize(kCamera), S_OK);
  const LONG oneCamera = server_.liveObjects();
  ASSERT_EQ(camera_->SetBrightness(200), S_OK);
  EXPECT_EQ(camera_->Initialize(L"Integrated Camera"), E_FAIL);
  LONG value = 0, flags = 0;
  EXPECT_EQ(camera_->GetBrightness(&value, &flags), S_OK);
  EXPECT_EQ(value, 200);
  EXPECT_EQ(camera_->Initialize(kSecondCamera), S_OK);
  EXPECT_EQ(server_.liveObjects(), oneCamera);
  EXPECT_EQ(camera_->GetBrightness(&value, &flags), S_OK);
  EXPECT_EQ(value, 128);
}

class FindsNothing : public TestCameraTest, public testing::WithParamInterface<const wchar_t*> {};

// A software source (no "DevicePath") and names that are not whole matches bind nothing, are not
// system cameras and cannot be probed.
TEST_P(FindsNothing, BindsNothingAndIsNoSystemCamera) {
  EXPECT_EQ(camera_->Initialize(GetParam()), E_FAIL);
  LONG value = 0, flags = 0;
  EXPECT_EQ(camera_->GetBrightness(&value, &flags), kNotInitialized);
  BOOL found = 7;
  WCHAR path[64] = L"untouched";
  EXPECT_EQ(camera_->IsSystemCamera(GetParam(), &found, path, 64), S_FALSE);
  EXPECT_EQ(found, FALSE);
  EXPECT_STREQ(path, L"untouched");
  EXPECT_EQ(camera_->ProbeCaptureFormats(GetParam()), E_FAIL);
  EXPECT_EQ(camera_->LaunchPropertiesFrame(), kNotInitialized);
}

INSTANTIATE_TEST_SUITE_P(Names, FindsNothing,
                         testing::Values(kSoftwareSource, L"zul software source", L"Zul Test Camer",
                                         L"Zul Test Camera ", L"Integrated Camera"));

// ---- System camera check and manufacturer

TEST_F(TestCameraTest, IsSystemCameraGivesTheDevicePathCutToTheBuffer) {
  for (const auto& device : kDevices) {
    if (device.devicePath == nullptr) continue;
    BOOL found = FALSE;
    WCHAR path[260] = {};
    EXPECT_EQ(camera_->IsSystemCamera(device.friendlyName, &found, path, 260), S_OK);
    EXPECT_EQ(found, TRUE);
    EXPECT_STREQ(path, device.devicePath);
  }
  BOOL found = FALSE;
  WCHAR cut[10] = L"untouched";
  EXPECT_EQ(camera_->IsSystemCamera(L"zul TEST camera", &found, cut, 10), S_OK);
  EXPECT_EQ(std::wstring(cut), std::wstring(kDevices[0].devicePath).substr(0, 9));
  found = FALSE;
  EXPECT_EQ(camera_->IsSystemCamera(kCamera, &found, cut, 0), S_OK);
  EXPECT_EQ(found, TRUE);
  EXPECT_EQ(std::wstring(cut), std::wstring(kDevices[0].devicePath).substr(0, 9));
}

// SetupAPI answers for every present device of the system by its friendly name: the test
// cameras' device nodes; the software source and a filter's name without a node have none.
TEST_F(TestCameraTest, ManufacturerComesFromTheDeviceNodeOfTheName) {
  struct {
    const wchar_t* name;
    UINT32 capacity;
    HRESULT expected;
    const wchar_t* manufacturer;
  } const cases[] = {
      {L"Zul Test Camera", 64, S_OK, L"Zul Test Devices"},
      {L"zul SECOND camera", 64, S_OK, L"Zul Second Devices"},
      {L"Zul Test Camera", 4, S_OK, L"Zul"},
      {L"Zul Test Camera", 0, S_OK, L"untouched"},
      {kSoftwareSource, 64, E_FAIL, L"untouched"},
      {L"Zul Test", 64, E_FAIL, L"untouched"},
  };
  for (const auto& c : cases) {
    WCHAR manufacturer[64] = L"untouched";
    EXPECT_EQ(camera_->GetDeviceManufacturer(c.name, manufacturer, c.capacity), c.expected)
        << c.name << " " << c.capacity;
    EXPECT_STREQ(manufacturer, c.manufacturer) << c.name << " " << c.capacity;
  }
}

// ---- Controls

class BoundTest : public TestCameraTest {
 protected:
  void SetUp() override {
    TestCameraTest::SetUp();
    ASSERT_EQ(camera_->Initialize(kCamera), S_OK);
  }
};

struct ControlCase {
  const char* label;
  std::function<HRESULT(ICameraDs*, LONG)> set;
  std::function<HRESULT(ICameraDs*, LONG*, LONG*)> get;
  std::function<HRESULT(ICameraDs*, LONG*, LONG*, LONG*, LONG*, LONG*)> range;  // none: privacy
  zul::test_camera::ControlDefinition definition;
  LONG valid;    // in range, on a step
  LONG refused;  // off the range or its steps
};

const ControlCase kControls[] = {
    {"Privacy", [](ICameraDs* c, LONG v) { return c->SetPrivacy(v); },
     [](ICameraDs* c, LONG* v, LONG* f) { return c->GetPrivacy(v, f); }, nullptr,
     zul::test_camera::kCameraControls[0], 1, 2},
    {"Exposure", [](ICameraDs* c, LONG v) { return c->SetExposure(v); },
     [](ICameraDs* c, LONG* v, LONG* f) { return c->GetExposure(v, f); },
     [](ICameraDs* c, LONG* a, LONG* b, LONG* s, LONG* d, LONG* f) {
       return c->GetExposureRange(a, b, s, d, f);
     },
     zul::test_camera::kCameraControls[1], -3, 0},
    {"Brightness", [](ICameraDs* c, LONG v) { return c->SetBrightness(v); },
     [](ICameraDs* c, LONG* v, LONG* f) { return c->GetBrightness(v, f); },
     [](ICameraDs* c, LONG* a, LONG* b, LONG* s, LONG* d, LONG* f) {
       return c->GetBrightnessRange(a, b, s, d, f);
     },
     zul::test_camera::kVideoProcAmps[0], 200, 256},
    {"Contrast", [](ICameraDs* c, LONG v) { return c->SetContrast(v); },
     [](ICameraDs* c, LONG* v, LONG* f) { return c->GetContrast(v, f); },
     [](ICameraDs* c, LONG* a, LONG* b, LONG* s, LONG* d, LONG* f) {
       return c->GetContrastRange(a, b, s, d, f);
     },
     zul::test_camera::kVideoProcAmps[1], 0, -1},
    {"Saturation", [](ICameraDs* c, LONG v) { return c->SetSaturation(v); },
     [](ICameraDs* c, LONG* v, LONG* f) { return c->GetSaturation(v, f); },
     [](ICameraDs* c, LONG* a, LONG* b, LONG* s, LONG* d, LONG* f) {
       return c->GetSaturationRange(a, b, s, d, f);
     },
     zul::test_camera::kVideoProcAmps[2], 150, 151},
};

class Control : public BoundTest, public testing::WithParamInterface<ControlCase> {};

// The camera's value and flags, its range, a write in manual mode read back, and a refused value
// passed back as the driver's E_INVALIDARG with the value kept.
TEST_P(Control, ReadsRangesWritesAndRefusesThroughTheFiltersInterface) {
  const ControlCase& c = GetParam();
  LONG value = 0, flags = 0;
  EXPECT_EQ(c.get(camera_, &value, &flags), S_OK);
  EXPECT_EQ(value, c.definition.value);
  EXPECT_EQ(flags, c.definition.flags);
  if (c.range) {
    LONG min = 0, max = 0, step = 0, defaultValue = 0, caps = 0;
    EXPECT_EQ(c.range(camera_, &min, &max, &step, &defaultValue, &caps), S_OK);
    EXPECT_EQ(min, c.definition.min);
    EXPECT_EQ(max, c.definition.max);
    EXPECT_EQ(step, c.definition.step);
    EXPECT_EQ(defaultValue, c.definition.defaultValue);
    EXPECT_EQ(caps, c.definition.caps);
  }
  EXPECT_EQ(c.set(camera_, c.valid), S_OK);
  EXPECT_EQ(c.get(camera_, &value, &flags), S_OK);
  EXPECT_EQ(value, c.valid);
  EXPECT_EQ(flags, 2);  // every write is manual
  EXPECT_EQ(c.set(camera_, c.refused), E_INVALIDARG);
  EXPECT_EQ(c.get(camera_, &value, &flags), S_OK);
  EXPECT_EQ(value, c.valid);
}

INSTANTIATE_TEST_SUITE_P(Controls, Control, testing::ValuesIn(kControls),
                         [](const auto& p) { return std::string(p.param.label); });

// The flash through IKsControl: the mode and capabilities that each host mode is sent as, read
// back from the camera.
TEST_F(BoundTest, FlashGoesThroughTheKernelStreamingProperty) {
  LONG mode = -1, flags = -1;
  EXPECT_EQ(camera_->GetFlash(&mode, &flags), S_OK);
  EXPECT_EQ(mode, static_cast<LONG>(zul::test_camera::kFlashMode));
  EXPECT_EQ(flags, static_cast<LONG>(zul::test_camera::kFlashCapabilities));
  struct {
    LONG mode, readMode, readFlags;
  } const cases[] = {{1, 1, 2}, {2, 2, 1}, {0, 0, 2}, {3, 2, 2}, {-1, 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(camera_->SetFlash(c.mode), S_OK) << c.mode;
    EXPECT_EQ(camera_->GetFlash(&mode, &flags), S_OK) << c.mode;
    EXPECT_EQ(mode, c.readMode) << c.mode;
    EXPECT_EQ(flags, c.readFlags) << c.mode;
  }
}

// ---- Probe and property pages

// On an unbound object the probe walks the capture pin's capabilities without binding it.
TEST_F(TestCameraTest, ProbeFindsTheCapturePinsStreamConfigurationThroughTheGraphBuilder) {
  EXPECT_EQ(camera_->ProbeCaptureFormats(L"zul second CAMERA"), S_OK);
  LONG value = 0, flags = 0;
  EXPECT_EQ(camera_->GetBrightness(&value, &flags), kNotInitialized);
  EXPECT_EQ(camera_->LaunchPropertiesFrame(), kNotInitialized);
  EXPECT_EQ(camera_->Uninitialize(), S_OK);
  EXPECT_EQ(server_.liveObjects(), 0);
}

// The property frame on a display (the suite runs the scenarios on a virtual one) creates the
// filter's page by its CLSID, hands it the filter and shows it; the page closes the frame, as
// Cancel would: S_OK. Without a display (ZUL_NO_DISPLAY set, DISPLAY unset) Wine's frame still
// creates the page and hands it the filter, cannot make its window, and returns S_OK with nothing
// shown.
class PropertyFrameTest : public BoundTest {
 protected:
  static bool displayExpected() {
    return GetEnvironmentVariableW(L"ZUL_NO_DISPLAY", nullptr, 0) == 0;
  }

  // Opens the frame; expects it given and, on a display, shown for the filter of that name.
  void expectFrameFor(const wchar_t* filterName) {
    WCHAR name[128] = {};
    const LONG given = server_.pagesGiven();
    const LONG shown = server_.pagesShown(name, 128);
    EXPECT_EQ(camera_->LaunchPropertiesFrame(), S_OK);
    EXPECT_EQ(server_.pagesGiven(), given + 1);
    if (displayExpected()) {
      EXPECT_EQ(server_.pagesShown(name, 128), shown + 1);
      EXPECT_STREQ(name, filterName);
    } else {
      EXPECT_EQ(server_.pagesShown(name, 128), shown);
    }
  }
};

TEST_F(PropertyFrameTest, ShowsTheFiltersPage) { expectFrameFor(kCamera); }

// After a probe of another camera the frame shows that camera's page, while the controls still
// reach the bound camera's filter (its brightness as written, not a new filter's default).
TEST_F(PropertyFrameTest, AfterAProbeShowsTheProbedCamera) {
  ASSERT_EQ(camera_->SetBrightness(200), S_OK);
  ASSERT_EQ(camera_->ProbeCaptureFormats(kSecondCamera), S_OK);
  expectFrameFor(kSecondCamera);
  LONG value = 0, flags = 0;
  EXPECT_EQ(camera_->GetBrightness(&value, &flags), S_OK);
  EXPECT_EQ(value, 200);
}

// ---- What Windows' services answer where our platform's stand-ins had to choose

// The first moniker of the video input category, in the enumerator's order.
IMoniker* firstMoniker(std::wstring* names) {
  ICreateDevEnum* devices = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, reinterpret_cast<void**>(&devices))))
    return nullptr;
  IEnumMoniker* list = nullptr;
  IMoniker* first = nullptr;
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &list, 0) == S_OK) {
    IMoniker* moniker = nullptr;
    while (list->Next(1, &moniker, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                           reinterpret_cast<void**>(&bag)))) {
        VARIANT name;
        VariantInit(&name);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)))
          *names += name.bstrVal + std::wstring(L";");
        VariantClear(&name);
        bag->Release();
      }
      if (first == nullptr) {
        first = moniker;
      } else {
        moniker->Release();
      }
    }
    list->Release();
  }
  devices->Release();
  return first;
}

// The filter of the category's first device, bound; null when there is none.
IBaseFilter* firstFilter() {
  std::wstring names;
  IMoniker* moniker = firstMoniker(&names);
  if (moniker == nullptr) return nullptr;
  IBaseFilter* filter = nullptr;
  if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&filter))))
    filter = nullptr;
  moniker->Release();
  return filter;
}

// The enumerator lists the instances in its own order (by instance name here, not in the order
// they were registered); a property bag's absent property and a type it cannot give.
TEST_F(TestCameraTest, DeviceListAndPropertyBag) {
  std::wstring names;
  IMoniker* moniker = firstMoniker(&names);
  ASSERT_NE(moniker, nullptr);
  EXPECT_EQ(names, L"Zul Second Camera;Zul Software Source;Zul Test Camera;");
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(
      moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)),
      S_OK);
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(bag->Read(L"NoSuchProperty", &value, nullptr),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(bag->Read(L"friendlyname", &value, nullptr), S_OK);  // names without regard to case
  VariantClear(&value);
  value.vt = VT_I4;
  EXPECT_EQ(bag->Read(L"FriendlyName", &value, nullptr), E_INVALIDARG);
  bag->Release();
  moniker->Release();
}

// ICaptureGraphBuilder2::FindInterface on the test camera's filter: what each search finds, and
// which of its two failures it gives.
TEST_F(TestCameraTest, CaptureGraphBuilderSearch) {
  IBaseFilter* filter = firstFilter();
  ASSERT_NE(filter, nullptr);
  ICaptureGraphBuilder2* builder = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder)),
            S_OK);
  struct {
    const char* label;
    const GUID* category;
    const GUID* type;
    const IID& iid;
    HRESULT expected;
  } const cases[] = {
      {"capture pin's stream configuration", &PIN_CATEGORY_CAPTURE, nullptr, IID_IAMStreamConfig,
       S_OK},
      {"of video", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, IID_IAMStreamConfig, S_OK},
      {"the filter's own, asked first", &PIN_CATEGORY_CAPTURE, nullptr, IID_IAMVideoProcAmp, S_OK},
      {"no pin of the category", &PIN_CATEGORY_PREVIEW, nullptr, IID_IAMStreamConfig,
       E_NOINTERFACE},
      {"no pin of the type", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, IID_IAMStreamConfig,
       E_NOINTERFACE},
      {"nobody has it", &PIN_CATEGORY_CAPTURE, nullptr, IID_IAMCrossbar, E_FAIL},
      {"whole graph", nullptr, nullptr, IID_IAMStreamConfig, S_OK},
      {"whole graph, nobody", nullptr, nullptr, IID_IAMCrossbar, E_FAIL},
      {"downstream: the pins", &LOOK_DOWNSTREAM_ONLY, nullptr, IID_IAMStreamConfig, S_OK},
      {"downstream: not the filter", &LOOK_DOWNSTREAM_ONLY, nullptr, IID_IAMVideoProcAmp, E_FAIL},
      {"upstream: no input pin", &LOOK_UPSTREAM_ONLY, nullptr, IID_IAMStreamConfig, E_FAIL},
  };
  for (const auto& c : cases) {
    IUnknown* found = nullptr;
    EXPECT_EQ(
        builder->FindInterface(c.category, c.type, filter, c.iid, reinterpret_cast<void**>(&found)),
        c.expected)
        << c.label;
    EXPECT_EQ(found != nullptr, c.expected == S_OK) << c.label;
    if (found != nullptr) found->Release();
  }
  builder->Release();
  filter->Release();
}

// The test camera's own IKsControl answers privacy in the camera-control set over the same
// control as its IAMCameraControl (the library reads privacy through the latter, the flash
// through the former).
TEST_F(TestCameraTest, TestCameraAnswersPrivacyThroughKernelStreamingToo) {
  IBaseFilter* filter = firstFilter();
  ASSERT_NE(filter, nullptr);
  IKsControl* ks = nullptr;
  IAMCameraControl* control = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&ks)), S_OK);
  ASSERT_EQ(filter->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void**>(&control)), S_OK);
  struct {
    KSPROPERTY property;
    LONG value;
    ULONG flags, capabilities;
  } request = {};
  request.property.Set = IID_IAMCameraControl;  // PROPSETID_VIDCAP_CAMERACONTROL, the same GUID
  request.property.Id = 8;                      // KSPROPERTY_CAMERACONTROL_PRIVACY
  request.property.Flags = KSPROPERTY_TYPE_GET;
  ULONG returned = 0;
  EXPECT_EQ(
      ks->KsProperty(&request.property, sizeof(request), &request, sizeof(request), &returned),
      S_OK);
  EXPECT_EQ(returned, sizeof(request));
  EXPECT_EQ(request.value, 0);
  EXPECT_EQ(request.flags, 2u);
  EXPECT_EQ(request.capabilities, 2u);
  request.property.Flags = KSPROPERTY_TYPE_SET;
  request.value = 1;
  EXPECT_EQ(
      ks->KsProperty(&request.property, sizeof(request), &request, sizeof(request), &returned),
      S_OK);
  LONG value = 0, flags = 0;
  EXPECT_EQ(control->Get(8, &value, &flags), S_OK);
  EXPECT_EQ(value, 1);
  request.property.Set = IID_IAMStreamConfig;  // no property set of the filter
  EXPECT_EQ(
      ks->KsProperty(&request.property, sizeof(request), &request, sizeof(request), &returned),
      HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
  control->Release();
  ks->Release();
  filter->Release();
}

}  // namespace
