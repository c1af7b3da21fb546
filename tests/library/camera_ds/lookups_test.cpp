// IsSystemCamera and GetDeviceManufacturer: what they find, the bounded copies into the caller's
// buffer, the device-property database's order, and their failures.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "library/camera_ds/ds_fixture.h"
#include "support/text.h"
#include "support/trace_recorder.h"

namespace {

using zul::test::cameraJson;
using zul::test::controlsJson;
using zul::test::machineJson;
using zul::test::toUtf16;
using zul::test::TraceRecorder;

class LookupTest : public zul::test::DsTest {};

const std::string kLongPath(100, 'p');
constexpr size_t kBufferChars = 400;
constexpr WCHAR kUntouched = u'#';

// The caller's buffer, filled with '#' so that what was written shows.
struct Buffer {
  Buffer() { text.fill(kUntouched); }
  std::u16string written() const { return std::u16string(text.data()); }
  bool untouched() const { return text[0] == kUntouched; }
  std::array<WCHAR, kBufferChars + 1> text{};  // the last stays 0
};

struct SystemCameraCase {
  const char* label;
  std::string machine;
  const char16_t* name;
  UINT32 capacity;
  HRESULT result;
  BOOL found;        // 7: not written
  const char* path;  // null: buffer untouched
};

const SystemCameraCase kSystemCameraCases[] = {
    {"CaseDiffers", machineJson({cameraJson("Integrated Camera", "usb#1")}), u"integrated CAMERA",
     kBufferChars, S_OK, TRUE, "usb#1"},
    {"FirstOfTwo", machineJson({cameraJson("Cam", "first"), cameraJson("Cam", "second")}), u"Cam",
     kBufferChars, S_OK, TRUE, "first"},
    {"CapacityZero", machineJson({cameraJson("Cam", kLongPath)}), u"Cam", 0, S_OK, TRUE, nullptr},
    {"ShortCapacityCutsThePath", machineJson({cameraJson("Cam", kLongPath)}), u"Cam", 10, S_OK,
     TRUE, "ppppppppp"},
    {"ExactCapacity", machineJson({cameraJson("Cam", kLongPath)}), u"Cam", 101, S_OK, TRUE,
     kLongPath.c_str()},
    {"CapacityAboveTheLimitWritesAnEmptyPath", machineJson({cameraJson("Cam", kLongPath)}), u"Cam",
     0x80000000u, S_OK, TRUE, ""},
    {"SoftwareSourceIsNeverFound",
     machineJson({cameraJson("Cam", ""), cameraJson("Other", "other")}), u"Cam", kBufferChars,
     S_FALSE, FALSE, nullptr},
    {"NoSuchName", machineJson({cameraJson("Cam", "usb#1")}), u"Cam2", kBufferChars, S_FALSE, FALSE,
     nullptr},
    {"EmptyCategory", machineJson({}), u"Cam", kBufferChars, E_FAIL, 7, nullptr},
    {"EnumeratorFails",
     machineJson(
         {cameraJson("Cam", "usb#1")},
         R"("faults": [{"call": "ICreateDevEnum::CreateClassEnumerator", "hr": "0x80070005"}])"),
     u"Cam", kBufferChars, E_ACCESSDENIED, 7, nullptr},
};

class SystemCamera : public LookupTest, public testing::WithParamInterface<SystemCameraCase> {};

TEST_P(SystemCamera, AnswersAndCopiesThePathBounded) {
  const SystemCameraCase& c = GetParam();
  load(c.machine);
  ComPtr<ICameraDs> camera = create();
  BOOL found = 7;
  Buffer path;
  // The capacity above the limit stands for a caller who claims more than it has: only the
  // terminator may be written.
  EXPECT_EQ(camera->IsSystemCamera(c.name, &found, path.text.data(), c.capacity), c.result);
  EXPECT_EQ(found, c.found);
  if (c.path == nullptr) {
    EXPECT_TRUE(path.untouched());
  } else {
    EXPECT_EQ(zul::test::toUtf8(path.written()), c.path);
  }
  // Not bound by the question.
  EXPECT_EQ(camera->SetPrivacy(0), zul::test::kNotInitialized);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemCamera, testing::ValuesIn(kSystemCameraCases),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(LookupTest, SystemCameraTracesNameAndPathOfTheMatch) {
  load(machineJson({cameraJson("Integrated Camera", "usb#vid_1")}));
  ComPtr<ICameraDs> camera = create();
  TraceRecorder trace;
  BOOL found = FALSE;
  WCHAR path[64];
  EXPECT_EQ(camera->IsSystemCamera(u"INTEGRATED CAMERA", &found, path, 64), S_OK);
  EXPECT_EQ(camera->IsSystemCamera(u"Nobody", &found, path, 64), S_FALSE);
  trace.stop();
  const auto events = trace.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.id, zul::test::kTraceStringId);
    EXPECT_EQ(e.sourceFile, "libzulcamerads");
    EXPECT_EQ(e.function, "CameraDs::IsSystemCamera");
  }
  EXPECT_EQ(events[0].message, u"Name");
  EXPECT_EQ(events[0].stringValue, u"Integrated Camera");  // the device's own spelling
  EXPECT_EQ(events[1].message, u"DevPath");
  EXPECT_EQ(events[1].stringValue, u"usb#vid_1");
}

TEST_F(LookupTest, NullArgumentsAreRefusedBeforeAnyPlatformCall) {
  // A fault on the first call of each operation would show if one were made.
  load(
      machineJson({cameraJson("Cam", "usb#1")},
                  R"("faults": [{"call": "CoCreateInstance"}, {"call": "SetupDiGetClassDevsW"}])"));
  ComPtr<ICameraDs> camera = create();
  BOOL found = 7;
  WCHAR text[8];
  EXPECT_EQ(camera->IsSystemCamera(nullptr, &found, text, 8), E_POINTER);
  EXPECT_EQ(camera->IsSystemCamera(u"Cam", nullptr, text, 8), E_POINTER);
  EXPECT_EQ(camera->IsSystemCamera(u"Cam", &found, nullptr, 8), E_POINTER);
  EXPECT_EQ(camera->GetDeviceManufacturer(nullptr, text, 8), E_POINTER);
  EXPECT_EQ(camera->GetDeviceManufacturer(u"Cam", nullptr, 8), E_POINTER);
  EXPECT_EQ(camera->ProbeCaptureFormats(nullptr), E_POINTER);
  EXPECT_EQ(found, 7);
}

struct ManufacturerCase {
  const char* label;
  std::string machine;
  const char16_t* name;
  UINT32 capacity;
  HRESULT result;
  std::string text;  // empty: buffer untouched
};

const std::string kLongMaker(300, 'm');

std::string cameraWithMaker(const std::string& name, const std::string& maker,
                            const std::string& more = "") {
  return cameraJson(name, "usb#" + name,
                    controlsJson() + R"(, "manufacturer": ")" + maker + "\"" + more);
}

const ManufacturerCase kManufacturerCases[] = {
    {"Camera", machineJson({cameraWithMaker("Cam", "Acme Imaging")}), u"CAM", kBufferChars, S_OK,
     "Acme Imaging"},
    {"FurtherDevicesComeFirst",
     machineJson({cameraWithMaker("Cam", "Acme Imaging")},
                 R"("devices": [{"name": "cam", "manufacturer": "Hub Maker"}])"),
     u"Cam", kBufferChars, S_OK, "Hub Maker"},
    {"DeviceWithoutManufacturerIsPassedOver",
     machineJson({cameraWithMaker("Cam", "Acme Imaging")}, R"("devices": [{"name": "Cam"}])"),
     u"Cam", kBufferChars, S_OK, "Acme Imaging"},
    {"AnyDeviceCounts",
     machineJson({}, R"("devices": [{"name": "USB Root Hub", "manufacturer": "Standard USB"}])"),
     u"usb root hub", kBufferChars, S_OK, "Standard USB"},
    {"CapacityZero", machineJson({cameraWithMaker("Cam", "Acme Imaging")}), u"Cam", 0, S_OK, ""},
    {"ShortCapacityCutsTheText", machineJson({cameraWithMaker("Cam", "Acme Imaging")}), u"Cam", 5,
     S_OK, "Acme"},
    {"LongTextIsCutToTheWorkBuffer", machineJson({cameraWithMaker("Cam", kLongMaker)}), u"Cam",
     kBufferChars, S_OK, std::string(259, 'm')},
    {"CameraNotInTheDatabase",
     machineJson({cameraWithMaker("Cam", "Acme", R"(, "listedIn": ["directshow"])")}), u"Cam",
     kBufferChars, E_FAIL, ""},
    {"NoSuchName", machineJson({cameraWithMaker("Cam", "Acme")}), u"Cam 2", kBufferChars, E_FAIL,
     ""},
    {"DeviceListUnavailable",
     machineJson({cameraWithMaker("Cam", "Acme")},
                 R"("faults": [{"call": "SetupDiGetClassDevsW", "hr": "0x80070005"}])"),
     u"Cam", kBufferChars, E_FAIL, ""},
    {"UnreadableDeviceIsPassedOver",
     machineJson({cameraWithMaker("Cam", "First"), cameraWithMaker("Cam", "Second")},
                 R"("faults": [{"call": "SetupDiGetDeviceRegistryPropertyW", "times": 1}])"),
     u"Cam", kBufferChars, S_OK, "Second"},
};

class Manufacturer : public LookupTest, public testing::WithParamInterface<ManufacturerCase> {};

TEST_P(Manufacturer, AnswersTheFirstReadableMatchBounded) {
  const ManufacturerCase& c = GetParam();
  load(c.machine);
  ComPtr<ICameraDs> camera = create();
  Buffer text;
  EXPECT_EQ(camera->GetDeviceManufacturer(c.name, text.text.data(), c.capacity), c.result);
  if (c.text.empty()) {
    EXPECT_TRUE(text.untouched());
  } else {
    EXPECT_EQ(text.written(), toUtf16(c.text));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Manufacturer, testing::ValuesIn(kManufacturerCases),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
