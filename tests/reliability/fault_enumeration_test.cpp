// Every failure point of the library's operations, found and failed one at a time: a counting
// pass runs an operation and counts the fault-point checks it makes; then each check is failed
// once, and from there on, in a fresh machine. Every run must give the operation's documented
// result (the platform's failure passed through, or the result named in the case table), never
// a success with a wrong answer; it must release what it obtained; and after a single failure
// the same operation must succeed again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/kernel.h>
#include <zulplatform/mf.h>
#include <zulplatform/platform.h>

#include "faults/faults.h"
#include "library/webcamwrap/fake_vendor_log.h"
#include "reliability/process_counts.h"

namespace {

// Distinct from every result the operations make up themselves, so a passed-through failure
// shows.
constexpr HRESULT kInjected = static_cast<HRESULT>(0x8007045D);  // ERROR_IO_DEVICE

constexpr char kCamera[] =
    R"({"name": "Cam", "devicePath": "\\\\?\\usb#cam", "manufacturer": "Maker",
  "paced": false, "pattern": "#C08040",
  "formats": [{"subtype": "YUY2", "width": 64, "height": 48, "fps": [30, 1]},
              {"subtype": "NV12", "width": 32, "height": 24, "fps": [30, 1]}],
  "controls": {
    "privacy":    {"min": 0, "max": 1, "step": 1, "default": 0, "value": 1, "flags": 2, "caps": 2},
    "exposure":   {"min": -11, "max": -2, "step": 1, "default": -6, "value": -5, "flags": 1, "caps": 3},
    "brightness": {"min": 0, "max": 255, "step": 1, "default": 128, "value": 130, "flags": 2, "caps": 3},
    "flash":      {"mode": 0, "caps": 2}}})";

std::string machine(const std::string& faults = "") {
  return std::string(R"({"cameras": [)") + kCamera + R"(], "faults": [)" + faults + "]}";
}

// What one run of an operation gave: its result, and when that is a success, what was wrong with
// the answer (empty when it was right).
struct Outcome {
  HRESULT hr = S_OK;
  std::string wrong;
};

std::string hex(HRESULT hr) {
  std::ostringstream os;
  os << "0x" << std::hex << static_cast<unsigned>(hr);
  return os.str();
}

// The first failure of a sequence of steps, or the last step's success code.
struct Steps {
  Outcome outcome;
  bool ok() const { return SUCCEEDED(outcome.hr); }
  void step(HRESULT hr) {
    if (ok()) outcome.hr = hr;
  }
  // A step after the operation (a shutdown): only its failure counts.
  void after(HRESULT hr) {
    if (ok() && FAILED(hr)) outcome.hr = hr;
  }
  void expect(bool right, const std::string& what) {
    if (ok() && !right && outcome.wrong.empty()) outcome.wrong = what;
  }
};

struct ComApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

// ---- ICameraDs

using DsOperation = std::function<void(ICameraDs*, Steps&)>;

Outcome onCameraDs(const DsOperation& operation) {
  ComApartment apartment;
  Steps s;
  s.step(apartment.hr);
  ComPtr<ICameraDs> camera;
  if (s.ok()) s.step(CreateCameraDsInstance(camera.put()));
  if (s.ok()) s.step(camera->Initialize(u"Cam"));
  if (s.ok()) operation(camera.get(), s);
  if (camera) camera->Uninitialize();
  return s.outcome;
}

void getBrightness(ICameraDs* camera, Steps& s) {
  LONG value = -1, flags = -1;
  s.step(camera->GetBrightness(&value, &flags));
  s.expect(value == 130 && flags == 2, "brightness " + std::to_string(value));
}

void setBrightness(ICameraDs* camera, Steps& s) {
  s.step(camera->SetBrightness(140));
  LONG value = -1, flags = -1;
  if (s.ok()) s.step(camera->GetBrightness(&value, &flags));
  s.expect(value == 140, "brightness after the set " + std::to_string(value));
}

void getExposureRange(ICameraDs* camera, Steps& s) {
  LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
  s.step(camera->GetExposureRange(&min, &max, &step, &def, &caps));
  s.expect(min == -11 && max == -2 && step == 1 && def == -6 && caps == 3, "exposure range");
}

void getFlash(ICameraDs* camera, Steps& s) {
  LONG mode = -1, flags = -1;
  s.step(camera->GetFlash(&mode, &flags));
  s.expect(mode == 0, "flash mode " + std::to_string(mode));
}

void setFlash(ICameraDs* camera, Steps& s) {
  s.step(camera->SetFlash(1));
  LONG mode = -1, flags = -1;
  if (s.ok()) s.step(camera->GetFlash(&mode, &flags));
  s.expect(mode == 1, "flash mode after the set " + std::to_string(mode));
}

void setExposure(ICameraDs* camera, Steps& s) {
  s.step(camera->SetExposure(-7));
  LONG value = 0, flags = -1;
  if (s.ok()) s.step(camera->GetExposure(&value, &flags));
  s.expect(value == -7, "exposure after the set " + std::to_string(value));
}

void setPrivacy(ICameraDs* camera, Steps& s) {
  s.step(camera->SetPrivacy(0));
  LONG value = -1, flags = -1;
  if (s.ok()) s.step(camera->GetPrivacy(&value, &flags));
  s.expect(value == 0, "privacy after the set " + std::to_string(value));
}

void isSystemCamera(ICameraDs* camera, Steps& s) {
  BOOL found = FALSE;
  WCHAR path[128] = {};
  const HRESULT hr = camera->IsSystemCamera(u"Cam", &found, path, 128);
  s.step(hr);
  if (hr == S_FALSE)
    s.expect(found == FALSE, "found without a match");
  else
    s.expect(found == TRUE && std::u16string_view(path) == u"\\\\?\\usb#cam", "not found");
}

void getManufacturer(ICameraDs* camera, Steps& s) {
  WCHAR maker[64] = {};
  s.step(camera->GetDeviceManufacturer(u"Cam", maker, 64));
  s.expect(std::u16string_view(maker) == u"Maker", "manufacturer");
}

void probeFormats(ICameraDs* camera, Steps& s) { s.step(camera->ProbeCaptureFormats(u"Cam")); }

void launchPropertiesFrame(ICameraDs* camera, Steps& s) { s.step(camera->LaunchPropertiesFrame()); }

// ---- ICameraMf

struct Delivery {
  std::atomic<bool> arrived{false};
  std::atomic<HRESULT> status{S_OK};
  std::atomic<bool> sample{false};
} gDelivery;

// Takes the first frame and asks for no other (a failed result stops the requests), so that a
// run's checks do not depend on how many frames arrive before the stop.
HRESULT firstFrameOnly(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample* sample) {
  gDelivery.status = status;
  gDelivery.sample = sample != nullptr;
  gDelivery.arrived = true;
  return E_ABORT;
}

Outcome onCameraMf(const std::function<void(ICameraMf*, Steps&)>& operation) {
  Steps s;
  s.step(MFStartup(MF_VERSION, MFSTARTUP_FULL));
  const bool started = s.ok();
  ComPtr<ICameraMf> camera;
  if (s.ok()) s.step(CreateCameraMfInstance(camera.put()));
  if (s.ok()) operation(camera.get(), s);
  camera.reset();
  if (started) s.after(MFShutdown());
  return s.outcome;
}

// At 64x48 the camera's YUY2 type is taken as it is; at 32x24 the reader converts to RGB32.
void captureFirstFrame(ICameraMf* camera, Steps& s, INT32 width, INT32 height) {
  gDelivery.arrived = false;
  gDelivery.sample = false;
  s.step(camera->Initialize(width, height, firstFrameOnly));
  if (s.ok()) s.step(camera->StartCapture(u"Cam"));
  if (s.ok()) {
    s.step(S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gDelivery.arrived && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    s.expect(gDelivery.arrived, "no delivery");
    if (gDelivery.arrived) s.step(gDelivery.status);
    s.expect(gDelivery.sample, "a delivery without a sample");
  }
  camera->StopCapture();
}

void mfIsSystemCamera(ICameraMf* camera, Steps& s) {
  BOOL found = FALSE;
  s.step(camera->IsSystemCamera(u"Cam", &found));
  s.expect(found == TRUE, "not found");
}

void dumpCameraInfo(ICameraMf* camera, Steps& s) { s.step(camera->MfDumpCameraInfo(0)); }

// ---- IBufferLock

Outcome lockBuffer(bool twoD) {
  Steps s;
  ComPtr<IMFMediaBuffer> buffer;
  if (twoD)
    s.step(MFCreate2DMediaBuffer(64, 48, MFVideoFormat_YUY2.Data1, FALSE, buffer.put()));
  else
    s.step(MFCreateMemoryBuffer(128 * 48, buffer.put()));
  ComPtr<IBufferLock> lock;
  if (s.ok()) s.step(CreateBufferLockInstance(buffer.get(), lock.put()));
  BYTE* row = nullptr;
  LONG stride = 0;
  if (s.ok()) s.step(lock->Lock(128, 48, &row, &stride));
  s.expect(row != nullptr && stride == 128, "stride " + std::to_string(stride));
  if (lock) lock->Unlock();
  return s.outcome;
}

// ---- IWebcamWrapper, over the recording fake vendor library

using WrapperOperation = std::function<void(IWebcamWrapper*, Steps&)>;

// Initialize, the operation, Uninitialize. The vendor entries are looked up in this order:
// "Initialize", "GetCamCap", "GetPrivacyStatus" (the privacy probe), the operation's, and
// "CloseInterfaces".
Outcome onWebcamWrapper(const WrapperOperation& operation) {
  Steps s;
  ComPtr<IWebcamWrapper> wrapper;
  s.step(CreateWebcamWrapperInstance(wrapper.put()));
  if (s.ok()) s.step(wrapper->Initialize(0));
  if (s.ok()) operation(wrapper.get(), s);
  if (wrapper) wrapper->Uninitialize();
  return s.outcome;
}

void getPrivacyStatus(IWebcamWrapper* wrapper, Steps& s) {
  INT32 status = -1;
  s.step(wrapper->GetPrivacyStatus(&status));
  s.expect(status == 0, "privacy status " + std::to_string(status));
}

void renderWebcam(IWebcamWrapper* wrapper, Steps& s) { s.step(wrapper->RenderWebcam()); }

void queryPrivacyStatus(IWebcamWrapper* wrapper, Steps& s) {
  const INT32 status = wrapper->QueryPrivacyStatus();
  s.step(status == 15 ? E_FAIL : S_OK);  // 15: the entry was missing
  s.expect(status == 0, "privacy status " + std::to_string(status));
}

// ---- The table

enum class Mode { kAny, kOnce, kFromThereOn };

// What an operation gives when a failure point's check fails, where that is not the failure
// itself passed through.
struct Documented {
  const char* call;
  int check;  // which of the call's checks (0 first); -1 any
  Mode mode;
  HRESULT hr;
  const char* why;
  ULONG leftAlive = 0;          // platform objects the documented behaviour leaves
  void (*release)() = nullptr;  // releases them after the case
};

// The load of the vendor library that a failed FreeLibrary kept: taken once more to have its
// handle, then released twice, so that the library is not left mapped until the process exits.
void releaseKeptVendorLoad() {
  if (HMODULE module = LoadLibraryW(u"CamDll.dll")) {
    FreeLibrary(module);
    FreeLibrary(module);
  }
}

const Documented kResetIgnored = {"IEnumMoniker::Reset", -1, Mode::kAny, S_OK,
                                  "the search does not look at Reset's result"};
// Checks after the operation: Uninitialize does not look at StopWhenReady's result.
const Documented kStopWhenReady = {"IMediaControl::StopWhenReady", -1, Mode::kAny, S_OK,
                                   "Uninitialize does not look at StopWhenReady's result"};

// CameraDs operations run on a bound object. The checks its Initialize makes come first; for them
// the result is Initialize's, which passes no step's failure on.
const std::vector<Documented> kDsInitialize = {
    kResetIgnored,
    {"IBaseFilter::QueryInterface", 0, Mode::kOnce, S_OK,
     "a filter without IAMCameraControl binds; the field stays null"},
    {"IBaseFilter::QueryInterface", 1, Mode::kOnce, S_OK,
     "a filter without IAMVideoProcAmp binds; the field stays null"},
    {"IBaseFilter::QueryInterface", 3, Mode::kAny, S_OK,
     "the capture graph builder asks the filter itself before its capture pin"},
    {nullptr, -1, Mode::kAny, E_FAIL, "Initialize returns E_FAIL whichever step failed"},
};
// ...and the operation that needs the interface then answers E_POINTER.
const Documented kNoVideoProcAmp = {"IBaseFilter::QueryInterface", 1, Mode::kOnce, E_POINTER,
                                    "a camera without IAMVideoProcAmp answers E_POINTER"};
const Documented kNoCameraControl = {"IBaseFilter::QueryInterface", 0, Mode::kOnce, E_POINTER,
                                     "a camera without IAMCameraControl answers E_POINTER"};

struct Operation {
  const char* name;
  std::function<Outcome()> run;
  std::vector<Documented> documented;
  bool boundCameraDs = false;  // runs on a bound CameraDs: kDsInitialize for its first checks
};
void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }

std::function<Outcome()> ds(DsOperation operation) {
  return [operation] { return onCameraDs(operation); };
}

// The webcam wrapper's rows: what Initialize and Uninitialize give around the operation's own
// entries; `closeCheck` is the look-up of "CloseInterfaces".
std::vector<Documented> wrapperDocumented(std::vector<Documented> own, int closeCheck = 4) {
  std::vector<Documented> rows = std::move(own);
  const std::vector<Documented> around = {
      {"LoadLibraryW", -1, Mode::kAny, E_FAIL, "the vendor library cannot be loaded: E_FAIL"},
      {"GetProcAddress", 0, Mode::kAny, E_FAIL, "Initialize missing: E_FAIL"},
      {"GetProcAddress", 1, Mode::kOnce, S_OK, "without GetCamCap that step is skipped"},
      {"GetProcAddress", 2, Mode::kOnce, S_OK,
       "a missing GetPrivacyStatus reads as status 15: no privacy control, no failure"},
      {"GetProcAddress", closeCheck, Mode::kAny, S_OK,
       "Uninitialize skips a missing CloseInterfaces"},
      {"GetProcAddress", -1, Mode::kAny, E_FAIL, "a missing entry point: E_FAIL"},
      {"FreeLibrary", -1, Mode::kAny, S_OK,
       "Uninitialize releases the library once and returns nothing; the failed release keeps the "
       "load",
       1, releaseKeptVendorLoad},
  };
  rows.insert(rows.end(), around.begin(), around.end());
  return rows;
}

const Operation kOperations[] = {
    {"CameraDsInitialize", ds([](ICameraDs*, Steps&) {}), {kStopWhenReady}, true},
    {"CameraDsGetBrightness", ds(getBrightness), {kStopWhenReady, kNoVideoProcAmp}, true},
    {"CameraDsSetBrightness", ds(setBrightness), {kStopWhenReady, kNoVideoProcAmp}, true},
    {"CameraDsGetExposureRange", ds(getExposureRange), {kStopWhenReady, kNoCameraControl}, true},
    {"CameraDsGetFlash", ds(getFlash), {kStopWhenReady}, true},
    {"CameraDsSetFlash", ds(setFlash), {kStopWhenReady}, true},
    {"CameraDsSetExposure", ds(setExposure), {kStopWhenReady, kNoCameraControl}, true},
    {"CameraDsSetPrivacy", ds(setPrivacy), {kStopWhenReady, kNoCameraControl}, true},
    {"CameraDsIsSystemCamera",
     ds(isSystemCamera),
     {kStopWhenReady,
      kResetIgnored,
      {"IMoniker::BindToStorage", -1, Mode::kAny, S_FALSE,
       "a device whose property bag cannot be opened is skipped: no match"},
      {"IPropertyBag::Read", -1, Mode::kAny, S_FALSE,
       "a device whose name or path cannot be read is skipped: no match"}},
     true},
    {"CameraDsGetDeviceManufacturer",
     ds(getManufacturer),
     {kStopWhenReady,
      {"SetupDiGetClassDevsW", -1, Mode::kAny, E_FAIL, "no device information set: E_FAIL"},
      {"SetupDiEnumDeviceInfo", -1, Mode::kAny, E_FAIL, "the enumeration ended without an answer"},
      {"SetupDiGetDeviceRegistryPropertyW", -1, Mode::kAny, E_FAIL,
       "a device whose name or manufacturer cannot be read is passed over"}},
     true},
    {"CameraDsProbeCaptureFormats",
     ds(probeFormats),
     {kStopWhenReady,
      kResetIgnored,
      {"IAMStreamConfig::GetStreamCaps", 0, Mode::kOnce, S_OK,
       "the result is the last capability's; an earlier one that fails is passed over"},
      {"IBaseFilter::QueryInterface", 4, Mode::kAny, S_OK,
       "the capture graph builder asks the filter itself before its capture pin"},
      {"IEnumMoniker::Next", -1, Mode::kAny, E_FAIL, "the search ends without a match: E_FAIL"},
      {"IMoniker::BindToStorage", -1, Mode::kAny, E_FAIL,
       "the device is skipped, so no device matches: E_FAIL"},
      {"IPropertyBag::Read", -1, Mode::kAny, E_FAIL,
       "the device is skipped, so no device matches: E_FAIL"}},
     true},
    {"CameraDsLaunchPropertiesFrame",
     ds(launchPropertiesFrame),
     {kStopWhenReady,
      {"IBaseFilter::QueryInterface", 3, Mode::kFromThereOn, kInjected,
       "Initialize binds (its builder goes on to the pin); the frame's query then fails"}},
     true},
    {"CameraMfCapture",
     [] { return onCameraMf([](ICameraMf* c, Steps& s) { captureFirstFrame(c, s, 64, 48); }); },
     {{"IMFSourceReader::GetNativeMediaType", -1, Mode::kAny, S_OK,
       "a failed native-type read ends the scan; the reader then converts to RGB32"}}},
    {"CameraMfCaptureConverted",
     [] { return onCameraMf([](ICameraMf* c, Steps& s) { captureFirstFrame(c, s, 32, 24); }); },
     {{"IMFSourceReader::GetNativeMediaType", -1, Mode::kAny, S_OK,
       "a failed native-type read ends the scan; the reader then converts to RGB32"},
      {"IMFMediaType::SetGUID", -1, Mode::kAny, MF_E_INVALIDMEDIATYPE,
       "the RGB32 type's setters are not examined; the reader refuses the incomplete type"},
      {"IMFMediaType::SetUINT64", -1, Mode::kAny, MF_E_INVALIDMEDIATYPE,
       "the RGB32 type's setters are not examined; the reader refuses the incomplete type"}}},
    {"CameraMfIsSystemCamera", [] { return onCameraMf(mfIsSystemCamera); }, {}},
    {"CameraMfDumpCameraInfo",
     [] { return onCameraMf(dumpCameraInfo); },
     {{"MFCreateAttributes", -1, Mode::kAny, S_OK, "the dump returns MFShutdown's result"},
      {"IMFAttributes::SetGUID", -1, Mode::kAny, S_OK, "the dump returns MFShutdown's result"},
      {"MFEnumDeviceSources", -1, Mode::kAny, S_OK, "the dump returns MFShutdown's result"},
      {"IMFAttributes::GetAllocatedString", -1, Mode::kAny, S_OK,
       "the dump returns MFShutdown's result"}}},
    {"BufferLock2D", [] { return lockBuffer(true); }, {}},
    {"BufferLockFlat", [] { return lockBuffer(false); }, {}},
    {"WebcamWrapperGetPrivacyStatus", [] { return onWebcamWrapper(getPrivacyStatus); },
     wrapperDocumented({{"GetProcAddress", 3, Mode::kAny, E_FAIL,
                         "GetPrivacyStatus missing: its missing-entry result"}})},
    {"WebcamWrapperRenderWebcam", [] { return onWebcamWrapper(renderWebcam); },
     wrapperDocumented({{"GetProcAddress", 3, Mode::kOnce, S_OK, "InitializeVideo is optional"},
                        {"GetProcAddress", 4, Mode::kAny, E_FAIL,
                         "RenderWebcam missing: its missing-entry result"}},
                       5)},
    {"WebcamWrapperQueryPrivacyStatus", [] { return onWebcamWrapper(queryPrivacyStatus); },
     wrapperDocumented({{"GetProcAddress", 3, Mode::kAny, E_FAIL,
                         "GetPrivacyStatus missing: status 15, which the case reads as E_FAIL"}})},
};

class FailurePoints : public ::testing::TestWithParam<Operation> {
 protected:
  void TearDown() override { PlatformLoadMachine("{}", nullptr, nullptr, 0); }

  static void load(const std::string& json) {
    char error[512] = {};
    ASSERT_EQ(PlatformLoadMachine(json.c_str(), "enumeration.json", error, sizeof error), S_OK)
        << error;
  }

  static const Documented* find(const std::vector<Documented>& table, const std::string& call,
                                unsigned check, bool once, bool precise = false) {
    for (const Documented& d : table) {
      if (d.call != nullptr && call != d.call) continue;
      if (precise && d.check < 0) continue;
      if (d.check >= 0 && static_cast<unsigned>(d.check) != check) continue;
      if (d.mode == (once ? Mode::kFromThereOn : Mode::kOnce)) continue;
      return &d;
    }
    return nullptr;
  }

  // The result the operation must give with the `check`-th check of `call` failing; `setup`
  // counts the checks a bound CameraDs's Initialize makes. An operation's entry for one check
  // comes first (a binding without a control interface is the operation's to answer), then
  // Initialize's table for its own checks, then the operation's entries for any check.
  const Documented* documented(const std::string& call, unsigned check, bool once,
                               const std::map<std::string, unsigned>& setup) const {
    const auto& own = GetParam().documented;
    if (const Documented* d = find(own, call, check, once, /*precise=*/true)) return d;
    const auto it = setup.find(call);
    if (it != setup.end() && check < it->second) return find(kDsInitialize, call, check, once);
    return find(own, call, check, once);
  }

  void expectDocumented(const Documented* d, const Outcome& outcome) {
    EXPECT_EQ(hex(outcome.hr), hex(d != nullptr ? d->hr : kInjected))
        << (d != nullptr ? d->why : "the failure passed through");
    EXPECT_EQ(outcome.wrong, "") << "a success with a wrong answer";
  }
};

TEST_P(FailurePoints, EachCheckFailedOnceAndFromThereOn) {
  load(machine());
  std::map<std::string, unsigned> setup;
  if (GetParam().boundCameraDs) {
    zul::platform::startFaultCheckCountForTesting();
    onCameraDs([](ICameraDs*, Steps&) {});
    setup = zul::platform::stopFaultCheckCountForTesting();
    setup.erase("IMediaControl::StopWhenReady");  // Uninitialize's, after the operation
  }
  const ULONG start = PlatformLiveObjects();
  zul::platform::startFaultCheckCountForTesting();
  const Outcome clean = GetParam().run();
  const auto checks = zul::platform::stopFaultCheckCountForTesting();
  ASSERT_EQ(hex(clean.hr), hex(S_OK)) << clean.wrong;
  ASSERT_EQ(clean.wrong, "");
  ASSERT_EQ(zul::test::settledLiveObjects(start), start);
  ASSERT_FALSE(checks.empty());

  for (const auto& [call, count] : checks) {
    for (unsigned k = 0; k < count; ++k) {
      for (const bool once : {true, false}) {
        const char* mode = once ? "once" : "from there on";
        SCOPED_TRACE(call + " check " + std::to_string(k) + " of " + std::to_string(count) + ", " +
                     mode);
        load(machine(R"({"call": ")" + call + R"(", "hr": ")" + hex(kInjected) + R"(", "after": )" +
                     std::to_string(k) + (once ? R"(, "times": 1})" : "}")));
        const Documented* d = documented(call, k, once, setup);
        const ULONG before = PlatformLiveObjects() + (d != nullptr ? d->leftAlive : 0);
        expectDocumented(d, GetParam().run());
        EXPECT_EQ(zul::test::settledLiveObjects(before), before) << "objects left alive";
        if (once) {
          const Outcome retry = GetParam().run();
          EXPECT_EQ(hex(retry.hr), hex(S_OK)) << "the retry after a single failure";
          EXPECT_EQ(retry.wrong, "") << "the retry after a single failure";
          EXPECT_EQ(zul::test::settledLiveObjects(before), before);
        }
        if (d != nullptr && d->release != nullptr) {
          load(machine());  // with the fault disarmed
          d->release();
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FailurePoints, ::testing::ValuesIn(kOperations),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
