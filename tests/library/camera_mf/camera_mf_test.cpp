// CameraMf through CreateCameraMfInstance, as a host uses it: format choice, the native-type
// trace lines, frame delivery and the callback's result, the camera search, IsSystemCamera's
// traces, the information dump and the platform failures of StartCapture.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "support/capture_fixture.h"
#include "support/expected_results.h"
#include "support/text.h"
#include "support/trace_recorder.h"

namespace {

using zul::test::cameraJson;
using zul::test::loadMachine;
using zul::test::machineJson;
using zul::test::TraceEvent;
using zul::test::waitFor;

constexpr HRESULT kNotFound = HResult(0x80070490);
using zul::test::kNotInitialized;

// What the callback saw of one frame.
struct Frame {
  HRESULT status = S_OK;
  DWORD stream = 0;
  DWORD flags = 0;
  LONGLONG time = 0;
  LONGLONG duration = 0;
  bool hasSample = false;
  LONG pitch = 0;           // of the sample's IMF2DBuffer; 0 without one
  BYTE firstPixel[4] = {};  // the top row's first four bytes
};

// The host side of the callback: a plain function, so its state is global.
struct Host {
  std::mutex mutex;
  std::vector<Frame> frames;
  std::atomic<int> count{0};
  HRESULT result = S_OK;          // what the callback returns
  ICameraMf* stopFrom = nullptr;  // StopCapture is called on it from inside the first callback
  HRESULT stopResult = E_FAIL;
}* gHost = nullptr;

HRESULT recordFrame(HRESULT status, DWORD stream, DWORD flags, LONGLONG time, IMFSample* sample) {
  Frame f;
  f.status = status;
  f.stream = stream;
  f.flags = flags;
  f.time = time;
  f.hasSample = sample != nullptr;
  if (sample != nullptr) {
    sample->GetSampleDuration(&f.duration);
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer> buffer2d;
    BYTE* row = nullptr;
    if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.put())) && SUCCEEDED(buffer.as(&buffer2d)) &&
        SUCCEEDED(buffer2d->Lock2D(&row, &f.pitch))) {
      std::copy(row, row + 4, f.firstPixel);
      buffer2d->Unlock2D();
    }
  }
  std::lock_guard lock(gHost->mutex);
  gHost->frames.push_back(f);
  gHost->count.fetch_add(1);
  if (gHost->stopFrom != nullptr) {
    gHost->stopResult = gHost->stopFrom->StopCapture();
    gHost->stopFrom = nullptr;
  }
  return gHost->result;
}

class CameraMfTest : public zul::test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    gHost = &host_;
    ASSERT_EQ(CreateCameraMfInstance(camera_.put()), S_OK);
  }
  void TearDown() override {
    camera_.reset();
    gHost = nullptr;
    CaptureTest::TearDown();
  }

  HRESULT start(INT32 width, INT32 height, const WCHAR* name = u"Cam",
                SampleCallback callback = recordFrame) {
    EXPECT_EQ(camera_->Initialize(width, height, callback), S_OK);
    return camera_->StartCapture(name);
  }
  bool waitFrames(int n) {
    return waitFor([&] { return host_.count.load() >= n; });
  }
  Frame frame(size_t i) {
    std::lock_guard lock(host_.mutex);
    return host_.frames.at(i);
  }

  Host host_;
  ComPtr<ICameraMf> camera_;
};

// ---- Format choice
// -------------------------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  std::string formats;
  INT32 width, height;
  HRESULT started;
  LONG pitch;         // of the delivered frames
  LONGLONG duration;  // of the delivered frames: tells which frame rate was chosen
};

class FormatChoiceTest : public CameraMfTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(FormatChoiceTest, ChoosesTheFirstExactYuy2ElseRgb32ElseRefuses) {
  const ChoiceCase& c = GetParam();
  loadMachine(machineJson(cameraJson("Cam", c.formats)));
  ASSERT_EQ(start(c.width, c.height), c.started);
  if (FAILED(c.started)) {
    EXPECT_EQ(camera_->StopCapture(), S_OK);
    EXPECT_EQ(host_.count.load(), 0);
    return;
  }
  ASSERT_TRUE(waitFrames(2));
  EXPECT_EQ(camera_->StopCapture(), S_OK);
  const Frame f = frame(1);
  EXPECT_EQ(f.status, S_OK);
  EXPECT_EQ(f.flags, 0u);
  EXPECT_EQ(f.pitch, c.pitch);
  EXPECT_EQ(f.duration, c.duration);
  EXPECT_EQ(f.time, c.duration);  // the second frame's time stamp is one frame period
}

const std::string kYuy2Vga30 =
    R"({"subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1], "stride": 1344})";
const std::string kYuy2Vga15 =
    R"({"subtype": "YUY2", "width": 640, "height": 480, "fps": [15, 1]})";
const std::string kYuy2Qvga = R"({"subtype": "YUY2", "width": 320, "height": 240, "fps": [30, 1]})";
const std::string kNv12Vga = R"({"subtype": "NV12", "width": 640, "height": 480, "fps": [25, 1]})";
const std::string kMjpgVga = R"({"subtype": "MJPG", "width": 640, "height": 480, "fps": [20, 1]})";

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatChoiceTest,
    testing::Values(
        // The first YUY2 type of the size wins, whatever its frame rate; its own pitch is kept.
        ChoiceCase{"Yuy2FirstOfTwoRates", kMjpgVga + "," + kYuy2Vga30 + "," + kYuy2Vga15, 640, 480,
                   S_OK, 1344, 333333},
        ChoiceCase{"Yuy2FifteenFirst", kYuy2Vga15 + "," + kYuy2Vga30, 640, 480, S_OK, 1280, 666666},
        // YUY2 only at another size: RGB32 converted from the size's uncompressed type.
        ChoiceCase{"Rgb32FromNv12", kYuy2Qvga + "," + kMjpgVga + "," + kNv12Vga, 640, 480, S_OK,
                   2560, 400000},
        ChoiceCase{"Rgb32FromMjpg", kYuy2Qvga + "," + kMjpgVga, 640, 480, S_OK, 2560, 500000},
        ChoiceCase{"NoTypeOfTheSize", kYuy2Qvga + "," + kNv12Vga, 800, 600, MF_E_INVALIDMEDIATYPE,
                   0, 0},
        ChoiceCase{"ZeroByZero", kYuy2Qvga, 0, 0, MF_E_INVALIDMEDIATYPE, 0, 0},
        ChoiceCase{"NoTypesAtAll", "", 640, 480, MF_E_INVALIDMEDIATYPE, 0, 0}),
    zul::test::CaseName());

// R, G, B = 192, 128, 64 converted and stored as B, G, R, X.
TEST_F(CameraMfTest, ConvertedFramesCarryTheCameraColour) {
  for (const std::string& source : {kNv12Vga, kMjpgVga}) {
    loadMachine(machineJson(cameraJson("Cam", source, "#C08040")));
    host_.count = 0;
    ASSERT_EQ(start(640, 480), S_OK);
    ASSERT_TRUE(waitFrames(1));
    ASSERT_EQ(camera_->StopCapture(), S_OK);
    const Frame f = frame(0);
    EXPECT_EQ(f.pitch, 2560);
    EXPECT_NEAR(f.firstPixel[0], 64, 4) << source;
    EXPECT_NEAR(f.firstPixel[1], 128, 4) << source;
    EXPECT_NEAR(f.firstPixel[2], 192, 4) << source;
    std::lock_guard lock(host_.mutex);
    host_.frames.clear();
  }
}

// ---- Native-type trace lines
// ---------------------------------------------------------------------

TEST_F(CameraMfTest, WritesOneExactLinePerNamedNativeTypeUntilTheChoice) {
  zul::test::TraceRecorder trace;
  // An NV12 type without rate or aspect ratio (none read yet: 0), a subtype outside the table (no
  // line, but its index counts), MJPG (no stride: the NV12 one is kept), the chosen YUY2 type,
  // and one after it that the scan never reaches.
  loadMachine(machineJson(cameraJson("Cam", R"({"subtype": "NV12", "width": 640, "height": 480},
                {"subtype": "{12345678-0000-0010-8000-00AA00389B71}", "width": 640, "height": 480},
                {"subtype": "MJPG", "width": 1280, "height": 720, "fps": [30, 1], "par": [1, 1]},
                {"subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1], "par": [1, 1]},
                {"subtype": "RGB32", "width": 640, "height": 480})")));
  ASSERT_EQ(start(640, 480), S_OK);
  EXPECT_EQ(camera_->StopCapture(), S_OK);
  EXPECT_EQ(trace.messagesOf("CMFCameraSource::SetDevice"),
            (std::vector<std::u16string>{
                u"Native(j,k):(0,11) MFVideoFormat_NV12, W: 640, H: 480, Stride: 640, F.Rate: 0:0, "
                u"PAR: 0:0",
                u"Native(j,k):(2,38) MFVideoFormat_MJPG, W: 1280, H: 720, Stride: 640, F.Rate: "
                u"30:1, PAR: 1:1",
                u"Native(j,k):(3,16) MFVideoFormat_YUY2, W: 640, H: 480, Stride: 1280, F.Rate: "
                u"30:1, PAR: 1:1"}));
  for (const TraceEvent& e : trace.eventsOf("CMFCameraSource::SetDevice")) {
    EXPECT_EQ(e.id, zul::test::kTraceMessageId);
    EXPECT_EQ(e.sourceFile, "libzulcameramf");
  }
}

// ---- Delivery
// ------------------------------------------------------------------------------------

TEST_F(CameraMfTest, SuccessOfTheCallbackKeepsFramesComing) {
  loadMachine(machineJson(cameraJson("Cam", kYuy2Vga30)));
  host_.result = S_FALSE;
  ASSERT_EQ(start(640, 480), S_OK);
  ASSERT_TRUE(waitFrames(5));
  EXPECT_EQ(camera_->StopCapture(), S_OK);
}

TEST_F(CameraMfTest, FailureOfTheCallbackEndsTheFrames) {
  loadMachine(machineJson(cameraJson("Cam", kYuy2Vga30)));
  host_.result = E_FAIL;
  ASSERT_EQ(start(640, 480), S_OK);
  ASSERT_TRUE(waitFrames(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host_.count.load(), 1);  // no read follows a failure
  EXPECT_EQ(camera_->StopCapture(), S_OK);
}

TEST_F(CameraMfTest, WithoutACallbackFramesAreReadAndDropped) {
  loadMachine(machineJson(cameraJson("Cam", kYuy2Vga30)));
  ASSERT_EQ(start(640, 480, u"Cam", nullptr), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(camera_->StopCapture(), S_OK);
}

TEST_F(CameraMfTest, StopCaptureFromInsideTheCallbackEndsTheFrames) {
  loadMachine(machineJson(cameraJson("Cam", kYuy2Vga30)));
  host_.stopFrom = camera_.get();
  ASSERT_EQ(start(640, 480), S_OK);
  ASSERT_TRUE(waitFrames(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host_.count.load(), 1);
  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.stopResult, S_OK);
}

// The whole road: capture, lock the frame's buffer with the default stride of its type, read rows.
HRESULT readRows(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample* sample) {
  if (FAILED(status) || sample == nullptr) return status;
  ComPtr<IMFMediaBuffer> buffer;
  ComPtr<IMFMediaType> type;
  ComPtr<IBufferLock> lock;
  LONG defaultStride = 0, stride = 0;
  BYTE* top = nullptr;
  Frame f;
  if (FAILED(sample->GetBufferByIndex(0, buffer.put())) || FAILED(MFCreateMediaType(type.put())))
    return E_FAIL;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
  type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{64} << 32) | 48);
  if (FAILED(GetDefaultImageStride(type.get(), &defaultStride)) ||
      FAILED(CreateBufferLockInstance(buffer.get(), lock.put())) ||
      FAILED(lock->Lock(defaultStride, 48, &top, &stride)))
    return E_FAIL;
  f.pitch = stride;
  bool same = true;  // every row starts with the same Y U Y V of the solid colour
  for (int y = 0; y < 48; ++y) same = same && std::equal(top, top + 4, top + y * stride);
  std::copy(top, top + 4, f.firstPixel);
  f.hasSample = same;
  lock->Unlock();
  std::lock_guard guard(gHost->mutex);
  gHost->frames.push_back(f);
  gHost->count.fetch_add(1);
  return S_OK;
}

TEST_F(CameraMfTest, TheHostLocksTheFrameAndReadsItsRows) {
  loadMachine(machineJson(cameraJson(
      "Cam", R"({"subtype": "YUY2", "width": 64, "height": 48, "stride": 160})", "#C08040")));
  ASSERT_EQ(start(64, 48, u"Cam", readRows), S_OK);
  ASSERT_TRUE(waitFrames(3));
  EXPECT_EQ(camera_->StopCapture(), S_OK);
  const Frame f = frame(2);
  EXPECT_EQ(f.pitch, 160);  // the device's own pitch, whatever the default stride says
  EXPECT_TRUE(f.hasSample);
  // BT.601 limited range of (192, 128, 64): Y 136, Cb 90, Cr 161.
  EXPECT_NEAR(f.firstPixel[0], 136, 1);
  EXPECT_NEAR(f.firstPixel[1], 90, 1);
  EXPECT_NEAR(f.firstPixel[3], 161, 1);
}

// ---- StartCapture's answers
// ----------------------------------------------------------------------

TEST_F(CameraMfTest, StartCaptureSaysWhyACaptureDidNotStart) {
  loadMachine(machineJson(cameraJson("Integrated Camera", kYuy2Vga30)));
  EXPECT_EQ(camera_->StartCapture(u"Integrated Camera"), kNotInitialized);
  EXPECT_EQ(camera_->StopCapture(), kNotInitialized);
  ASSERT_EQ(camera_->Initialize(640, 480, recordFrame), S_OK);
  EXPECT_EQ(camera_->StopCapture(), S_OK);  // nothing to stop, twice
  EXPECT_EQ(camera_->StopCapture(), S_OK);
  EXPECT_EQ(camera_->StartCapture(u"Integrated"), kNotFound);  // a prefix is not the name
  EXPECT_EQ(camera_->StartCapture(u"Other Camera"), kNotFound);
  EXPECT_EQ(camera_->StartCapture(nullptr), E_POINTER);
  EXPECT_EQ(camera_->StartCapture(u"iNTEGRATED cAMERA"), S_OK);
  EXPECT_TRUE(waitFrames(1));
  EXPECT_EQ(camera_->StopCapture(), S_OK);
  EXPECT_EQ(MFShutdown(), S_OK);
  EXPECT_EQ(camera_->StartCapture(u"Integrated Camera"), MF_E_PLATFORM_NOT_INITIALIZED);
  EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
}

TEST_F(CameraMfTest, TwoCamerasOfOneNameCaptureTheFirst) {
  loadMachine(machineJson(cameraJson("Cam", kYuy2Vga30, "#FF0000") + "," +
                          cameraJson("CAM", kYuy2Vga30, "#0000FF")));
  ASSERT_EQ(start(640, 480), S_OK);
  ASSERT_TRUE(waitFrames(1));
  EXPECT_EQ(camera_->StopCapture(), S_OK);
  EXPECT_EQ(frame(0).firstPixel[3], 240);  // Cr of pure red: the first camera's frames
}

TEST_F(CameraMfTest, ASecondInitializeStopsTheFirstCapture) {
  loadMachine(machineJson(cameraJson("Cam", kYuy2Vga30)));
  ASSERT_EQ(start(640, 480), S_OK);
  ASSERT_TRUE(waitFrames(1));
  ASSERT_EQ(camera_->Initialize(640, 480, recordFrame), S_OK);
  const int seen = host_.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(host_.count.load(), seen);
}

// A failed SetDevice after the reader was created leaves it in the camera source; releasing the
// object still breaks the reader/source cycle (the fixture finds no platform object left).
TEST_F(CameraMfTest, ReleaseAfterARefusedFormatLeavesNothingBehind) {
  loadMachine(machineJson(cameraJson("Cam", kYuy2Qvga)));
  ASSERT_EQ(start(640, 480), MF_E_INVALIDMEDIATYPE);
}

// ---- Fault points of StartCapture's platform calls
// -----------------------------------------------

struct FaultCase {
  const char* name;
  std::string fault;  // the fault point's JSON
  HRESULT started;
};

class StartCaptureFaultTest : public CameraMfTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(StartCaptureFaultTest, ReturnsTheFailureAndLeaksNothing) {
  // YUY2 at another size only, so that the RGB32 path (MFCreateMediaType) is taken.
  loadMachine(machineJson(cameraJson("Cam", kYuy2Qvga + "," + kNv12Vga), GetParam().fault));
  ASSERT_EQ(start(640, 480), GetParam().started);
  if (SUCCEEDED(GetParam().started)) {
    EXPECT_TRUE(waitFrames(1));
  }
  EXPECT_EQ(camera_->StopCapture(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StartCaptureFaultTest,
    testing::Values(
        FaultCase{"Enumeration", R"({"call": "MFEnumDeviceSources", "hr": "0x80070005"})",
                  E_ACCESSDENIED},
        FaultCase{"EnumerationAttributes", R"({"call": "MFCreateAttributes", "times": 1})", E_FAIL},
        FaultCase{"FriendlyName",
                  R"({"call": "IMFAttributes::GetAllocatedString", "hr": "0x8007000E"})",
                  E_OUTOFMEMORY},
        FaultCase{"Activate", R"({"call": "IMFActivate::ActivateObject", "camera": "Cam"})",
                  E_FAIL},
        FaultCase{"SymbolicLink",
                  R"({"call": "IMFAttributes::GetAllocatedString", "after": 1, "times": 1})",
                  E_FAIL},
        FaultCase{"ReaderAttributes", R"({"call": "MFCreateAttributes", "after": 1})", E_FAIL},
        FaultCase{"Reader", R"({"call": "MFCreateSourceReaderFromMediaSource"})", E_FAIL},
        // The scan ends at once: RGB32 at the size is still asked for, and granted.
        FaultCase{"NativeTypes", R"({"call": "IMFSourceReader::GetNativeMediaType"})", S_OK},
        FaultCase{"CurrentType",
                  R"({"call": "IMFSourceReader::SetCurrentMediaType", "hr": "0xC00D36B4"})",
                  MF_E_INVALIDMEDIATYPE},
        FaultCase{"Rgb32Type", R"({"call": "MFCreateMediaType"})", E_FAIL},
        FaultCase{"FirstRead", R"({"call": "IMFSourceReader::ReadSample", "times": 1})", E_FAIL}),
    zul::test::CaseName());

// ---- IsSystemCamera
// ------------------------------------------------------------------------------

struct Traced {
  USHORT id;
  std::u16string message;
  std::u16string text;  // event 107
  LONG value;           // events 111, 115
};

struct SystemCameraCase {
  const char* name;
  std::string machine;
  const WCHAR* wanted;
  HRESULT result;
  BOOL found;
  std::vector<Traced> traces;
};

class IsSystemCameraTest : public CameraMfTest,
                           public testing::WithParamInterface<SystemCameraCase> {};

TEST_P(IsSystemCameraTest, AnswersAndTraces) {
  const SystemCameraCase& c = GetParam();
  loadMachine(c.machine);
  zul::test::TraceRecorder trace;
  BOOL found = 7;
  EXPECT_EQ(camera_->IsSystemCamera(c.wanted, &found), c.result);  // not initialised: works
  EXPECT_EQ(found, c.found);
  const auto events = trace.eventsOf("CameraMf::IsSystemCamera");
  ASSERT_EQ(events.size(), c.traces.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].id, c.traces[i].id) << i;
    EXPECT_EQ(events[i].message, c.traces[i].message) << i;
    if (events[i].id == zul::test::kTraceStringId) {
      EXPECT_EQ(events[i].stringValue, c.traces[i].text) << i;
    } else {
      EXPECT_EQ(events[i].intValue, c.traces[i].value) << i;
    }
  }
}

const std::string kTwoCameras = machineJson(cameraJson("Front", kYuy2Vga30) + "," +
                                            cameraJson("Integrated Camera", kYuy2Vga30) + "," +
                                            cameraJson("integrated camera", kYuy2Vga30));
constexpr USHORT kString = zul::test::kTraceStringId;
constexpr USHORT kValue = zul::test::kTraceValueId;
constexpr USHORT kError = zul::test::kTraceErrorId;

INSTANTIATE_TEST_SUITE_P(
    Cases, IsSystemCameraTest,
    testing::Values(
        SystemCameraCase{"FirstOfTwoEqualNames",
                         kTwoCameras,
                         u"INTEGRATED CAMERA",
                         S_OK,
                         TRUE,
                         {{kString, u"FriendlyName", u"Front", 0},
                          {kString, u"FriendlyName", u"Integrated Camera", 0},
                          {kValue, u"Found. Index @", u"", 1}}},
        SystemCameraCase{"Absent",
                         kTwoCameras,
                         u"Integrated",
                         S_OK,
                         FALSE,
                         {{kString, u"FriendlyName", u"Front", 0},
                          {kString, u"FriendlyName", u"Integrated Camera", 0},
                          {kString, u"FriendlyName", u"integrated camera", 0},
                          {kString, u"Not available", u"Integrated", 0}}},
        SystemCameraCase{"NoCameras",
                         machineJson(""),
                         u"Front",
                         S_OK,
                         FALSE,
                         {{kString, u"Not available", u"Front", 0}}},
        SystemCameraCase{"StoreFails",
                         machineJson("", R"({"call": "MFCreateAttributes", "hr": "0x8007000E"})"),
                         u"Front",
                         E_OUTOFMEMORY,
                         FALSE,
                         {{kError, u"MFCreateAttributes", u"", E_OUTOFMEMORY}}},
        SystemCameraCase{
            "EnumerationFails",
            machineJson(cameraJson("Front", kYuy2Vga30), R"({"call": "MFEnumDeviceSources"})"),
            u"Front",
            E_FAIL,
            FALSE,
            {{kError, u"MFEnumDeviceSources", u"", E_FAIL}}},
        SystemCameraCase{
            "NameReadFails",
            machineJson(cameraJson("Front", kYuy2Vga30) + "," + cameraJson("Back", kYuy2Vga30),
                        R"({"call": "IMFAttributes::GetAllocatedString",
                                         "camera": "Back", "hr": "0x80070005"})"),
            u"Back",
            E_ACCESSDENIED,
            FALSE,
            {{kString, u"FriendlyName", u"Front", 0}, {kString, u"Not available", u"Back", 0}}}),
    zul::test::CaseName());

// ---- MfDumpCameraInfo
// ----------------------------------------------------------------------------

struct DumpCase {
  const char* name;
  std::string machine;
  std::vector<std::u16string> lines;
};

class DumpTest : public zul::test::CaptureTest, public testing::WithParamInterface<DumpCase> {
 protected:
  DumpTest() : CaptureTest(false) {}  // the dump starts the media framework itself
};

TEST_P(DumpTest, WritesOneLinePerNativeTypeOfTheBuiltInCamera) {
  loadMachine(GetParam().machine);
  zul::test::TraceRecorder trace;
  ComPtr<ICameraMf> camera;
  ASSERT_EQ(CreateCameraMfInstance(camera.put()), S_OK);
  EXPECT_EQ(camera->MfDumpCameraInfo(0), S_OK);
  EXPECT_EQ(trace.messagesOf("CameraMf::MfDumpCameraInfo"), GetParam().lines);
  EXPECT_EQ(MFShutdown(), MF_E_PLATFORM_NOT_INITIALIZED);  // started and shut down within the call
}

const std::string kBuiltIn =
    R"({"subtype": "MJPG", "width": 1280, "height": 720, "fps": [30, 1], "par": [1, 1]},
   {"subtype": "MJPG", "width": 1920, "height": 1080, "fps": [30, 1], "par": [1, 1]},
   {"subtype": "{12345678-0000-0010-8000-00AA00389B71}", "width": 1, "height": 1},
   {"subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1], "par": [1, 1]})";

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpTest,
    testing::Values(
        DumpCase{"MjpgAndYuy2",
                 machineJson(cameraJson("Front", kYuy2Vga15) + "," +
                             cameraJson("INTEGRATED camera", kBuiltIn) + "," +
                             cameraJson("Integrated Camera", kYuy2Vga15)),
                 {u"MFVideoFormat_MJPG, W: 1280, H: 720, Stride: 0, F.Rate: 30:1, PAR: 1:1",
                  u"MFVideoFormat_MJPG, W: 1920, H: 1080, Stride: 0, F.Rate: 30:1, PAR: 1:1",
                  u"MFVideoFormat_YUY2, W: 640, H: 480, Stride: 1280, F.Rate: 30:1, PAR: 1:1"}},
        DumpCase{"NoBuiltInCamera", machineJson(cameraJson("Front", kYuy2Vga15)), {}}),
    zul::test::CaseName());

}  // namespace
