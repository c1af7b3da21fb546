// Machine description parser: the full format, defaults, the built-in machine, and refusals.
#include "devices/virtual/machine_description.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <zulplatform/mf.h>

namespace zul::platform {
namespace {

std::string readFixture(const char* name) {
  std::ifstream in(std::string(ZUL_MACHINES_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

MachineDescription parseOrFail(const std::string& text) {
  MachineDescription machine;
  std::string error;
  EXPECT_TRUE(parseMachineDescription(text, "test.json", &machine, &error)) << error;
  return machine;
}

const Control& controlOf(const VirtualCameraDescription& camera, ControlId id) {
  return *camera.controls[static_cast<size_t>(id)];
}

TEST(MachineDescription, ExampleLoadsEveryKey) {
  const MachineDescription machine = parseOrFail(readFixture("example.json"));

  ASSERT_EQ(machine.cameras.size(), 1u);
  const VirtualCameraDescription& camera = machine.cameras[0];
  EXPECT_EQ(camera.identity.friendlyName, u"Integrated Camera");
  EXPECT_EQ(camera.identity.devicePath,
            u"\\\\?\\usb#vid_04f2&pid_b6d9&mi_00#6&2a5b1b6&0&0000#"
            u"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  EXPECT_NE(camera.identity.symbolicLink, camera.identity.devicePath);
  EXPECT_EQ(camera.identity.manufacturer, u"Acme Imaging");
  EXPECT_EQ(camera.identity.listedIn, unsigned{kListedEverywhere});
  EXPECT_TRUE(camera.interfaces.cameraControl && camera.interfaces.videoProcAmp &&
              camera.interfaces.streamConfig);
  EXPECT_FALSE(camera.interfaces.ksControl);
  EXPECT_FALSE(camera.interfaces.propertyPages);

  const Control& exposure = controlOf(camera, ControlId::Exposure);
  EXPECT_EQ(exposure.min, -11);
  EXPECT_EQ(exposure.max, -2);
  EXPECT_EQ(exposure.step, 1);
  EXPECT_EQ(exposure.defaultValue, -6);
  EXPECT_EQ(exposure.value, -5);
  EXPECT_EQ(exposure.flags, 1);
  EXPECT_EQ(exposure.caps, 3);
  EXPECT_EQ(controlOf(camera, ControlId::Brightness).step, 2);
  EXPECT_EQ(controlOf(camera, ControlId::Privacy).value, 1);
  EXPECT_EQ(controlOf(camera, ControlId::Saturation).value, 70);
  ASSERT_TRUE(camera.flash);
  EXPECT_EQ(camera.flash->mode, 0u);
  EXPECT_EQ(camera.flash->caps, 2u);

  ASSERT_EQ(camera.formats.size(), 4u);
  const NativeFormat& yuy2 = camera.formats[0];
  EXPECT_EQ(yuy2.subtype, MFVideoFormat_YUY2);
  EXPECT_EQ(yuy2.width, 640u);
  EXPECT_EQ(yuy2.height, 480u);
  EXPECT_EQ(yuy2.fpsNumerator, 30u);
  EXPECT_EQ(yuy2.fpsDenominator, 1u);
  EXPECT_EQ(yuy2.parNumerator, 1u);
  EXPECT_EQ(yuy2.parDenominator, 1u);
  EXPECT_EQ(yuy2.stride, 1280);
  EXPECT_EQ(camera.formats[1].subtype, MFVideoFormat_MJPG);
  EXPECT_EQ(camera.formats[1].fpsNumerator, 30000u);
  EXPECT_EQ(camera.formats[1].fpsDenominator, 1001u);
  EXPECT_FALSE(camera.formats[1].parNumerator);
  EXPECT_FALSE(camera.formats[1].stride);
  EXPECT_EQ(camera.formats[2].subtype, MFVideoFormat_NV12);  // given as a GUID text
  EXPECT_EQ(camera.formats[3].subtype, MFVideoFormat_v210);
  EXPECT_FALSE(camera.formats[3].width);
  EXPECT_FALSE(camera.formats[3].fpsNumerator);

  EXPECT_FALSE(camera.pattern.bars);
  EXPECT_EQ(camera.pattern.red, 0xC0);
  EXPECT_EQ(camera.pattern.green, 0x80);
  EXPECT_EQ(camera.pattern.blue, 0x40);
  EXPECT_FALSE(camera.paced);

  ASSERT_EQ(machine.devices.size(), 2u);
  EXPECT_EQ(machine.devices[0].friendlyName, u"USB Root Hub");
  EXPECT_EQ(machine.devices[0].manufacturer, u"(Standard USB host controller)");
  EXPECT_FALSE(machine.devices[1].manufacturer);

  ASSERT_EQ(machine.faults.size(), 3u);
  const FaultPoint& set = machine.faults[0];
  EXPECT_EQ(set.call, "IAMVideoProcAmp::Set");
  EXPECT_EQ(set.hr, E_ACCESSDENIED);
  EXPECT_EQ(set.camera, u"Integrated Camera");
  EXPECT_FALSE(set.hasClsid);
  EXPECT_EQ(set.after, 0u);
  EXPECT_EQ(set.times, 1);
  const FaultPoint& create = machine.faults[1];
  EXPECT_EQ(create.hr, REGDB_E_CLASSNOTREG);  // a JSON integer
  ASSERT_TRUE(create.hasClsid);
  const GUID systemDeviceEnum = {
      0x17CCA71B, 0xECD7, 0x11D0, {0xB9, 0x08, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
  EXPECT_EQ(create.clsid, systemDeviceEnum);
  EXPECT_EQ(create.after, 2u);
  EXPECT_EQ(create.times, -1);
  EXPECT_EQ(machine.faults[2].hr, E_FAIL);  // a decimal text
}

TEST(MachineDescription, AbsentKeysTakeTheirDefaults) {
  const MachineDescription machine = parseOrFail(R"({
    "cameras": [ { "name": "A", "formats": [ { "subtype": "NV12" } ] },
                 { "name": "B", "devicePath": null } ],
    "devices": [ { "name": "Hub" } ],
    "faults": [ { "call": "MFStartup" } ] })");

  ASSERT_EQ(machine.cameras.size(), 2u);
  const VirtualCameraDescription& a = machine.cameras[0];
  ASSERT_TRUE(a.identity.devicePath);
  EXPECT_FALSE(a.identity.devicePath->empty());
  EXPECT_EQ(a.identity.symbolicLink, *a.identity.devicePath);
  EXPECT_FALSE(a.identity.manufacturer);
  EXPECT_EQ(a.identity.listedIn, unsigned{kListedEverywhere});
  EXPECT_TRUE(a.interfaces.cameraControl && a.interfaces.videoProcAmp && a.interfaces.ksControl &&
              a.interfaces.streamConfig && a.interfaces.propertyPages);
  for (const auto& control : a.controls) EXPECT_FALSE(control);
  EXPECT_FALSE(a.flash);
  EXPECT_TRUE(a.pattern.bars);
  EXPECT_TRUE(a.paced);
  ASSERT_EQ(a.formats.size(), 1u);
  const NativeFormat& format = a.formats[0];
  EXPECT_FALSE(format.width || format.height || format.fpsNumerator || format.parNumerator ||
               format.stride);

  // A software source: no device path, but the media framework still needs a symbolic link, and
  // generated names differ between cameras.
  const VirtualCameraDescription& b = machine.cameras[1];
  EXPECT_FALSE(b.identity.devicePath);
  EXPECT_FALSE(b.identity.symbolicLink.empty());
  EXPECT_NE(b.identity.symbolicLink, a.identity.symbolicLink);

  EXPECT_FALSE(machine.devices[0].manufacturer);
  const FaultPoint& fault = machine.faults[0];
  EXPECT_EQ(fault.hr, E_FAIL);
  EXPECT_TRUE(fault.camera.empty());
  EXPECT_FALSE(fault.hasClsid);
  EXPECT_EQ(fault.after, 0u);
  EXPECT_EQ(fault.times, -1);

  EXPECT_TRUE(parseOrFail("{}").cameras.empty());
}

TEST(MachineDescription, ControlKeysDefaultFromTheRange) {
  const MachineDescription machine = parseOrFail(R"({ "cameras": [ { "name": "A",
    "controls": { "brightness": { "min": -5, "max": 5 }, "flash": {} } } ] })");
  const Control& brightness = controlOf(machine.cameras[0], ControlId::Brightness);
  EXPECT_EQ(brightness.step, 1);
  EXPECT_EQ(brightness.defaultValue, -5);
  EXPECT_EQ(brightness.value, -5);
  EXPECT_EQ(brightness.caps, 2);
  EXPECT_EQ(brightness.flags, 2);
  EXPECT_EQ(machine.cameras[0].flash->mode, 0u);
  EXPECT_EQ(machine.cameras[0].flash->caps, 2u);
}

TEST(MachineDescription, BuiltInIsATypicalLaptopCamera) {
  const MachineDescription machine = parseOrFail(std::string(builtinMachineDescription()));

  ASSERT_EQ(machine.cameras.size(), 1u);
  const VirtualCameraDescription& camera = machine.cameras[0];
  EXPECT_EQ(camera.identity.friendlyName, u"Integrated Camera");
  EXPECT_TRUE(camera.identity.manufacturer);
  EXPECT_TRUE(camera.identity.devicePath);
  EXPECT_EQ(camera.identity.listedIn, unsigned{kListedEverywhere});
  for (const auto& control : camera.controls) EXPECT_TRUE(control);
  EXPECT_TRUE(camera.flash);
  EXPECT_EQ(controlOf(camera, ControlId::Privacy).max, 1);
  EXPECT_EQ(controlOf(camera, ControlId::Exposure).caps, 3);
  EXPECT_TRUE(camera.pattern.bars);
  EXPECT_TRUE(camera.paced);
  EXPECT_TRUE(machine.faults.empty());

  struct Expected {
    GUID subtype;
    UINT32 width, height, fps;
  };
  const Expected expected[] = {
      {MFVideoFormat_MJPG, 1280, 720, 30}, {MFVideoFormat_MJPG, 1920, 1080, 30},
      {MFVideoFormat_MJPG, 640, 480, 30},  {MFVideoFormat_YUY2, 640, 480, 30},
      {MFVideoFormat_YUY2, 1280, 720, 10}, {MFVideoFormat_NV12, 640, 480, 30},
  };
  ASSERT_EQ(camera.formats.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(camera.formats[i].subtype, expected[i].subtype);
    EXPECT_EQ(camera.formats[i].width, expected[i].width);
    EXPECT_EQ(camera.formats[i].height, expected[i].height);
    EXPECT_EQ(camera.formats[i].fpsNumerator, expected[i].fps);
    EXPECT_EQ(camera.formats[i].fpsDenominator, 1u);
  }
}

// ---- Refusals ----------------------------------------------------------------------------------

struct Malformed {
  const char* what;
  const char* text;
  const char* where;  // the position: "line:column" or the JSON pointer
  const char* key;    // the key the message names
};

// A camera wrapped around a fragment, so each case shows only what is wrong.
#define CAMERA(fragment) "{\"cameras\":[{\"name\":\"A\"," fragment "}]}"
#define FORMAT(fragment) CAMERA("\"formats\":[{\"subtype\":\"YUY2\"}, {" fragment "}]")

const Malformed kMalformed[] = {
    {"syntax error", "{\n  \"cameras\": [\n    { \"name\": \"A\",, }\n  ]\n}",
     ":3:19:", "/cameras/0/name"},
    {"unterminated", "{\"cameras\": [", ":1:14:", "/cameras"},
    {"empty text", "", ":1:1:", ""},
    {"not an object", "[]", ": /:", "must be an object"},
    {"unknown top-level key", "{\"camera\": []}", "/camera:", "\"camera\""},
    {"duplicate key", CAMERA("\"name\":\"B\""), "/cameras/0/name:", "\"name\""},
    {"cameras not an array", "{\"cameras\": {}}", "/cameras:", "\"cameras\""},
    {"camera without name", "{\"cameras\":[{}]}", "/cameras/0:", "\"name\""},
    {"empty name", "{\"cameras\":[{\"name\":\"\"}]}", "/cameras/0/name:", "\"name\""},
    {"name of wrong type", "{\"cameras\":[{\"name\":5}]}", "/cameras/0/name:", "\"name\""},
    {"name with a bad continuation byte", "{\"cameras\":[{\"name\":\"Cam\xc3(\"}]}",
     "/cameras/0/name", "UTF-8"},
    {"name with an overlong form", "{\"cameras\":[{\"name\":\"\xc0\xaf\"}]}", "/cameras/0/name",
     "UTF-8"},
    {"name with a surrogate in UTF-8", "{\"cameras\":[{\"name\":\"\xed\xa0\x80\"}]}",
     "/cameras/0/name", "UTF-8"},
    {"name cut short", "{\"cameras\":[{\"name\":\"\xe2\x82\"}]}", "/cameras/0/name", "UTF-8"},
    {"name with an unpaired surrogate escape", "{\"cameras\":[{\"name\":\"\\ud800\"}]}",
     "/cameras/0/name", "surrogate"},
    {"manufacturer not UTF-8", CAMERA("\"manufacturer\":\"\xff\""), "/cameras/0/manufacturer",
     "UTF-8"},
    {"unknown camera key", CAMERA("\"pace\":true"), "/cameras/0/pace:", "\"pace\""},
    {"paced not a boolean", CAMERA("\"paced\":1"), "/cameras/0/paced:", "\"paced\""},
    {"unknown listing", CAMERA("\"listedIn\":[\"ds\"]"), "/cameras/0/listedIn/0:", "\"ds\""},
    {"unknown interface", CAMERA("\"interfaces\":{\"zoom\":true}"),
     "/cameras/0/interfaces/zoom:", "\"zoom\""},
    {"unknown control", CAMERA("\"controls\":{\"zoom\":{}}"),
     "/cameras/0/controls/zoom:", "\"zoom\""},
    {"control without max", CAMERA("\"controls\":{\"contrast\":{\"min\":0}}"),
     "/cameras/0/controls/contrast:", "\"max\""},
    {"value outside the range",
     CAMERA("\"controls\":{\"contrast\":{\"min\":0,\"max\":9,\"value\":10}}"),
     "/cameras/0/controls/contrast/value:", "\"value\""},
    {"flash mode", CAMERA("\"controls\":{\"flash\":{\"mode\":3}}"),
     "/cameras/0/controls/flash/mode:", "\"mode\""},
    {"unknown subtype", FORMAT("\"subtype\":\"YUYV\""), "/cameras/0/formats/1/subtype:", "YUYV"},
    {"bad subtype GUID", FORMAT("\"subtype\":\"{32595559-0000-0010-8000-00AA00389B7}\""),
     "/cameras/0/formats/1/subtype:", "\"subtype\""},
    {"format without subtype", FORMAT("\"width\":2,\"height\":2"),
     "/cameras/0/formats/1:", "\"subtype\""},
    {"negative size", FORMAT("\"subtype\":\"NV12\",\"width\":-4,\"height\":2"),
     "/cameras/0/formats/1/width:", "\"width\""},
    {"odd width of a 4:2:2 format", FORMAT("\"subtype\":\"YUY2\",\"width\":641,\"height\":480"),
     "/cameras/0/formats/1/width:", "must be even for YUY2"},
    {"odd height of a 4:2:0 format", FORMAT("\"subtype\":\"NV12\",\"width\":640,\"height\":481"),
     "/cameras/0/formats/1/height:", "must be even for NV12"},
    {"width without height", FORMAT("\"subtype\":\"NV12\",\"width\":4"),
     "/cameras/0/formats/1:", "\"height\""},
    {"fractional size", FORMAT("\"subtype\":\"NV12\",\"width\":4.5,\"height\":2"),
     "/cameras/0/formats/1/width:", "\"width\""},
    {"fps denominator 0", FORMAT("\"subtype\":\"NV12\",\"fps\":[30,0]"),
     "/cameras/0/formats/1/fps/1:", "\"fps\""},
    {"fps not a pair", FORMAT("\"subtype\":\"NV12\",\"fps\":30"),
     "/cameras/0/formats/1/fps:", "\"fps\""},
    {"stride beyond 32 bits", FORMAT("\"subtype\":\"NV12\",\"stride\":4294967296"),
     "/cameras/0/formats/1/stride:", "\"stride\""},
    {"stride INT_MIN", FORMAT("\"subtype\":\"RGB32\",\"stride\":-2147483648"),
     "/cameras/0/formats/1/stride:", "\"stride\""},
    {"all-zero subtype GUID", FORMAT("\"subtype\":\"{00000000-0000-0000-0000-000000000000}\""),
     "/cameras/0/formats/1/subtype:", "all-zero"},
    {"NUL inside a name", "{\"cameras\":[{\"name\":\"Cam\\u0000era\"}]}",
     "/cameras/0/name:", "NUL"},
    {"NUL inside a device name", "{\"devices\":[{\"name\":\"Hub\\u0000\"}]}",
     "/devices/0/name:", "NUL"},
    {"bad pattern", CAMERA("\"pattern\":\"#12345G\""), "/cameras/0/pattern:", "\"pattern\""},
    {"device without name", "{\"devices\":[{\"manufacturer\":\"X\"}]}", "/devices/0:", "\"name\""},
    {"fault without call", "{\"faults\":[{\"hr\":\"0x80004005\"}]}", "/faults/0:", "\"call\""},
    {"bad hr text", "{\"faults\":[{\"call\":\"MFStartup\",\"hr\":\"0xZZ\"}]}",
     "/faults/0/hr:", "\"hr\""},
    {"hr beyond 32 bits", "{\"faults\":[{\"call\":\"MFStartup\",\"hr\":\"0x800700051\"}]}",
     "/faults/0/hr:", "\"hr\""},
    {"hr S_OK", "{\"faults\":[{\"call\":\"MFStartup\",\"hr\":0}]}", "/faults/0/hr:", "\"hr\""},
    {"hr S_FALSE", "{\"faults\":[{\"call\":\"MFStartup\",\"hr\":1}]}",
     "/faults/0/hr:", "success code 0x00000001"},
    {"hr a success code as text", "{\"faults\":[{\"call\":\"MFStartup\",\"hr\":\"0x00000002\"}]}",
     "/faults/0/hr:", "success code"},
    {"times 0", "{\"faults\":[{\"call\":\"MFStartup\",\"times\":0}]}",
     "/faults/0/times:", "\"times\""},
    {"fault on an unknown camera", "{\"faults\":[{\"call\":\"MFStartup\",\"camera\":\"Nobody\"}]}",
     "/faults/0/camera:", "\"camera\""},
    {"bad clsid", "{\"faults\":[{\"call\":\"MFStartup\",\"clsid\":\"CLSID_SystemDeviceEnum\"}]}",
     "/faults/0/clsid:", "\"clsid\""},
    {"misspelt call", "{\"faults\":[{\"call\":\"IAMVideoProcAmp::set\"}]}",
     "/faults/0/call:", "(nearest: \"IAMVideoProcAmp::Set\")"},
    {"call the platform never checks", "{\"faults\":[{\"call\":\"CoCreateInstanceEx\"}]}",
     "/faults/0/call:", "(nearest: \"CoCreateInstance\")"},
    {"plugIn without ms", CAMERA("\"plugIn\":{}"), "/cameras/0/plugIn:", "\"ms\""},
    {"negative times", "{\"faults\":[{\"call\":\"MFStartup\",\"times\":-1}]}",
     "/faults/0/times:", "\"times\""},
    {"unplug at a frame and a time", CAMERA("\"unplug\":{\"frame\":3,\"ms\":10}"),
     "/cameras/0/unplug:", "one of"},
    {"unplug at neither", CAMERA("\"unplug\":{}"), "/cameras/0/unplug:", "one of"},
    {"unplug at a negative frame", CAMERA("\"unplug\":{\"frame\":-1}"),
     "/cameras/0/unplug/frame:", "\"frame\""},
    {"unplug with an unknown key", CAMERA("\"unplug\":{\"after\":3}"), "/cameras/0/unplug",
     "\"after\""},
};

class MalformedDescription : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedDescription, IsRefusedWithOriginPositionAndKey) {
  const Malformed& c = GetParam();
  MachineDescription machine;
  machine.devices.push_back({u"untouched", std::nullopt});
  std::string error;

  EXPECT_FALSE(parseMachineDescription(c.text, "test.json", &machine, &error));

  EXPECT_EQ(error.rfind("test.json", 0), 0u) << error;
  EXPECT_NE(error.find(c.where), std::string::npos) << error;
  EXPECT_NE(error.find(c.key), std::string::npos) << error;
  ASSERT_EQ(machine.devices.size(), 1u) << "a refused description must not half-load";
  EXPECT_TRUE(machine.cameras.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedDescription, ::testing::ValuesIn(kMalformed),
                         [](const auto& param) {
                           std::string name;
                           for (const char* p = param.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace zul::platform
