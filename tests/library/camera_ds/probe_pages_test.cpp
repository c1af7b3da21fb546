// ProbeCaptureFormats and LaunchPropertiesFrame: the capability walk and its results, the filter
// the probe leaves in the object, the property frame's caption, objects and pages, and failures.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zulplatform/dshow.h>

#include "com/class_registry.h"
#include "library/camera_ds/ds_fixture.h"
#include "objects/object.h"
#include "support/trace_recorder.h"

namespace {

using zul::test::cameraJson;
using zul::test::controlsJson;
using zul::test::kNotInitialized;
using zul::test::machineJson;
using zul::test::TraceRecorder;

const std::string kThreeFormats = controlsJson() + R"(, "formats": [
  {"subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1]},
  {"subtype": "MJPG", "width": 1280, "height": 720, "fps": [30, 1]},
  {"subtype": "NV12", "width": 640, "height": 480}])";

std::string withFaults(std::vector<std::string> cameras, const std::string& faults) {
  return machineJson(cameras, R"("faults": [)" + faults + "]");
}

// What the frame was shown with.
struct Frame {
  int shown = 0;
  std::u16string caption;
  ULONG objects = 0;
  bool objectIsAFilter = false;
  std::vector<GUID> pages;
};

HRESULT recordFrame(void* context, LPCOLESTR caption, ULONG objectCount, LPUNKNOWN* objects,
                    ULONG pageCount, const CLSID* pages) {
  auto* frame = static_cast<Frame*>(context);
  ++frame->shown;
  frame->caption = caption;
  frame->objects = objectCount;
  ComPtr<IBaseFilter> filter;
  frame->objectIsAFilter =
      objectCount == 1 && SUCCEEDED(objects[0]->QueryInterface(IID_IBaseFilter, filter.putVoid()));
  frame->pages.assign(pages, pages + pageCount);
  return S_OK;
}

class ProbeTest : public zul::test::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    PlatformSetPropertyFramePresenter(recordFrame, &frame_);
  }
  void TearDown() override {
    PlatformSetPropertyFramePresenter(nullptr, nullptr);
    DsTest::TearDown();
  }
  Frame frame_;
};

struct ProbeCase {
  const char* label;
  std::string machine;
  HRESULT result;
};

const ProbeCase kProbeCases[] = {
    {"ThreeFormats", machineJson({cameraJson("Cam", "usb#1", kThreeFormats)}), S_OK},
    {"NoFormats", machineJson({cameraJson("Cam", "usb#1", controlsJson() + R"(, "formats": [])")}),
     S_OK},
    {"LastCapabilityFails",
     withFaults({cameraJson("Cam", "usb#1", kThreeFormats)},
                R"({"call": "IAMStreamConfig::GetStreamCaps", "hr": "0x80070005", "after": 2})"),
     E_ACCESSDENIED},
    {"EarlierCapabilityFailureIsNotTheResult",
     withFaults({cameraJson("Cam", "usb#1", kThreeFormats)},
                R"({"call": "IAMStreamConfig::GetStreamCaps", "hr": "0x80070005", "times": 2})"),
     S_OK},
    {"EmptyCategory", machineJson({}), E_OUTOFMEMORY},
    {"NoSuchName", machineJson({cameraJson("Other", "usb#1")}), E_FAIL},
    {"SoftwareSource", machineJson({cameraJson("Cam", "")}), E_FAIL},
    {"SystemDeviceEnumeratorFails",
     withFaults({cameraJson("Cam", "usb#1")},
                R"({"call": "CoCreateInstance", "hr": "0x80070005"})"),
     E_ACCESSDENIED},
    {"BindingFails",
     withFaults({cameraJson("Cam", "usb#1")},
                R"({"call": "IMoniker::BindToObject", "hr": "0x80070005"})"),
     E_ACCESSDENIED},
    {"BuilderFails",
     withFaults({cameraJson("Cam", "usb#1")},
                R"({"call": "CoCreateInstance", "hr": "0x80070005",
                    "clsid": "{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}"})"),
     E_ACCESSDENIED},
    {"NoStreamConfig",
     machineJson({cameraJson("Cam", "usb#1",
                             controlsJson() + R"(, "interfaces": {"streamConfig": false})")}),
     E_FAIL},
    {"CountFails",
     withFaults({cameraJson("Cam", "usb#1", kThreeFormats)},
                R"({"call": "IAMStreamConfig::GetNumberOfCapabilities", "hr": "0x80070005"})"),
     E_ACCESSDENIED},
};

class Probe : public ProbeTest, public testing::WithParamInterface<ProbeCase> {};

// Every media type is freed (the fixture sees no task memory left) and the object stays unbound.
TEST_P(Probe, WalksTheCapabilitiesAndReturnsTheLastResult) {
  load(GetParam().machine);
  ComPtr<ICameraDs> camera = create();
  testing::internal::CaptureStderr();
  EXPECT_EQ(camera->ProbeCaptureFormats(u"cam"), GetParam().result);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(camera->SetBrightness(1), kNotInitialized);
  EXPECT_EQ(camera->LaunchPropertiesFrame(), kNotInitialized);
}

INSTANTIATE_TEST_SUITE_P(Cases, Probe, testing::ValuesIn(kProbeCases),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(ProbeTest, FailingClassEnumeratorIsReportedOnceWithPrintComError) {
  load(withFaults({cameraJson("Cam", "usb#1")},
                  R"({"call": "ICreateDevEnum::CreateClassEnumerator", "hr": "0x80070005"})"));
  ComPtr<ICameraDs> camera = create();
  testing::internal::CaptureStderr();
  EXPECT_EQ(camera->ProbeCaptureFormats(u"Cam"), E_ACCESSDENIED);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report, "CreateClassEnumerator failed: 0x80070005 E_ACCESSDENIED (access denied)\n");
}

TEST_F(ProbeTest, ProbingAnotherCameraLeavesItsFilterForThePropertyFrame) {
  load(machineJson({cameraJson("A", "usb#a", controlsJson(61)),
                    cameraJson("B", "usb#b",
                               controlsJson(62) + R"(, "interfaces": {"cameraControl": false})")}));
  ComPtr<ICameraDs> camera = bound(u"A");
  EXPECT_EQ(camera->ProbeCaptureFormats(u"b"), S_OK);
  // The controls are still A's; the frame shows B's filter and B's pages.
  EXPECT_EQ(brightnessOf(camera.get()), 61);
  EXPECT_EQ(camera->LaunchPropertiesFrame(), S_OK);
  EXPECT_EQ(frame_.caption, u"B");
  EXPECT_THAT(frame_.pages, testing::ElementsAre(CLSID_VideoProcAmpPropertyPage));
}

TEST_F(ProbeTest, FailedBindingOfTheProbeLeavesNoFilter) {
  load(withFaults({cameraJson("A", "usb#a"), cameraJson("B", "usb#b")},
                  R"({"call": "IMoniker::BindToObject", "camera": "B", "hr": "0x80070005"})"));
  ComPtr<ICameraDs> camera = bound(u"A");
  EXPECT_EQ(camera->ProbeCaptureFormats(u"B"), E_ACCESSDENIED);
  EXPECT_EQ(camera->LaunchPropertiesFrame(), E_FAIL);
  EXPECT_EQ(frame_.shown, 0);
}

// A capture graph builder whose pin reports capability records of another size: the walk must
// not run.
class OtherSizeStreamConfig final : public zul::platform::Object<IAMStreamConfig> {
 public:
  static inline int capsRead = 0;
  HRESULT SetFormat(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT GetFormat(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = 3;
    *size = 64;
    return S_OK;
  }
  HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override {
    ++capsRead;
    return E_UNEXPECTED;
  }
};

class OtherSizeBuilder final : public zul::platform::Object<ICaptureGraphBuilder2> {
 public:
  static HRESULT create(REFIID riid, void** ppv) {
    auto* builder = new OtherSizeBuilder();
    const HRESULT hr = builder->QueryInterface(riid, ppv);
    builder->Release();
    return hr;
  }
  HRESULT SetFiltergraph(IGraphBuilder*) override { return E_NOTIMPL; }
  HRESULT GetFiltergraph(IGraphBuilder**) override { return E_NOTIMPL; }
  HRESULT SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter**, IFileSinkFilter**) override {
    return E_NOTIMPL;
  }
  HRESULT FindInterface(const GUID*, const GUID*, IBaseFilter*, REFIID riid,
                        void** ppint) override {
    auto* config = new OtherSizeStreamConfig();
    const HRESULT hr = config->QueryInterface(riid, ppint);
    config->Release();
    return hr;
  }
  HRESULT RenderStream(const GUID*, const GUID*, IUnknown*, IBaseFilter*, IBaseFilter*) override {
    return E_NOTIMPL;
  }
  HRESULT ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*,
                        WORD, WORD) override {
    return E_NOTIMPL;
  }
  HRESULT AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
  HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override {
    return E_NOTIMPL;
  }
  HRESULT FindPin(IUnknown*, PIN_DIRECTION, const GUID*, const GUID*, BOOL, int, IPin**) override {
    return E_NOTIMPL;
  }
};

TEST_F(ProbeTest, RecordsOfAnotherSizeAreNotRead) {
  load(machineJson({cameraJson("Cam", "usb#1", kThreeFormats)}));
  const auto realBuilder = zul::platform::findClass(CLSID_CaptureGraphBuilder2);
  ASSERT_NE(realBuilder, nullptr);
  zul::platform::registerClass(CLSID_CaptureGraphBuilder2, OtherSizeBuilder::create);
  OtherSizeStreamConfig::capsRead = 0;
  ComPtr<ICameraDs> camera = create();
  const HRESULT hr = camera->ProbeCaptureFormats(u"Cam");
  zul::platform::registerClass(CLSID_CaptureGraphBuilder2, realBuilder);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(OtherSizeStreamConfig::capsRead, 0);
}

// ---- LaunchPropertiesFrame
// -----------------------------------------------------------------------

TEST_F(ProbeTest, FrameShowsTheFiltersNameObjectAndPagesAndTracesNothing) {
  load(machineJson({cameraJson("Integrated Camera", "usb#1")}));
  ComPtr<ICameraDs> camera = bound(u"integrated camera");
  TraceRecorder trace;
  EXPECT_EQ(camera->LaunchPropertiesFrame(), S_OK);
  trace.stop();
  EXPECT_EQ(frame_.shown, 1);
  EXPECT_EQ(frame_.caption, u"Integrated Camera");
  EXPECT_EQ(frame_.objects, 1u);
  EXPECT_TRUE(frame_.objectIsAFilter);
  EXPECT_THAT(frame_.pages, testing::ElementsAre(CLSID_VideoProcAmpPropertyPage,
                                                 CLSID_CameraControlPropertyPage));
  EXPECT_EQ(trace.size(), 0u);
}

struct FrameFailure {
  const char* label;
  std::string machine;
  HRESULT result;
  bool traced;
};

const FrameFailure kFrameFailures[] = {
    {"NoPropertyPages",
     machineJson({cameraJson("Cam", "usb#1",
                             controlsJson() + R"(, "interfaces": {"propertyPages": false})")}),
     E_NOINTERFACE, false},
    {"QueryFilterInfo",
     withFaults({cameraJson("Cam", "usb#1")},
                R"({"call": "IBaseFilter::QueryFilterInfo", "hr": "0x80070005"})"),
     E_ACCESSDENIED, false},
    {"GetPages",
     withFaults({cameraJson("Cam", "usb#1")},
                R"({"call": "ISpecifyPropertyPages::GetPages", "hr": "0x80070005"})"),
     E_ACCESSDENIED, false},
    {"OleCreatePropertyFrame",
     withFaults({cameraJson("Cam", "usb#1")},
                R"({"call": "OleCreatePropertyFrame", "hr": "0x80070005"})"),
     E_ACCESSDENIED, true},
};

class FrameFails : public ProbeTest, public testing::WithParamInterface<FrameFailure> {};

TEST_P(FrameFails, ReturnsTheFailureReleasesWhatItGotAndTracesOnlyTheFrame) {
  load(GetParam().machine);
  ComPtr<ICameraDs> camera = bound(u"Cam");
  TraceRecorder trace;
  EXPECT_EQ(camera->LaunchPropertiesFrame(), GetParam().result);
  trace.stop();
  EXPECT_EQ(frame_.shown, 0);
  const auto events = trace.events();
  if (!GetParam().traced) {
    EXPECT_TRUE(events.empty());
    return;
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, zul::test::kTraceErrorId);
  EXPECT_EQ(events[0].sourceFile, "libzulcamerads");
  EXPECT_EQ(events[0].function, "CameraDs::LaunchPropertiesFrame");
  EXPECT_EQ(events[0].message, u"HrError OleCreatePropertyFrame");
  EXPECT_EQ(events[0].intValue, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Steps, FrameFails, testing::ValuesIn(kFrameFailures),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
