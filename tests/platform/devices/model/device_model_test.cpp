// The device model: machine selection, in-process loading and replacing, and fault points.
#include "devices/device_model.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <zulplatform/platform.h>

#include "faults/faults.h"
#include "fresh_model.h"
#include "support/live_object_check.h"

namespace zul::platform {
namespace {

constexpr char kTwoCameras[] = R"({
  "cameras": [ { "name": "Front", "controls": { "contrast": { "min": 0, "max": 10 } } },
               { "name": "Back", "listedIn": ["mediafoundation"] } ],
  "devices": [ { "name": "Hub", "manufacturer": "Hub Maker" } ],
  "faults": [ { "call": "IAMCameraControl::Set" } ] })";

// Each test starts from a machine that is read again from the environment.
class DeviceModelTest : public FreshModelTest {
 protected:
  HRESULT load(const char* json, std::string* message = nullptr) {
    char error[512] = "unchanged";
    const HRESULT hr = PlatformLoadMachine(json, "machine.json", error, sizeof error);
    if (message) *message = error;
    return hr;
  }
};

TEST_F(DeviceModelTest, LoadedMachineListsItsCamerasInOrder) {
  ASSERT_EQ(load(kTwoCameras), S_OK);

  EXPECT_EQ(cameraNames(), (std::vector<std::u16string>{u"Front", u"Back"}));
  const auto cameras = DeviceModel::instance().cameras();
  EXPECT_EQ(cameras[1]->identity().listedIn, unsigned{kListedInMediaFoundation});
  const auto devices = DeviceModel::instance().otherDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].manufacturer, u"Hub Maker");
  EXPECT_EQ(injectedFault("IAMCameraControl::Set"), E_FAIL);
}

TEST_F(DeviceModelTest, ReloadReplacesTheMachineButHeldCamerasStayUsable) {
  ASSERT_EQ(load(kTwoCameras), S_OK);
  CameraRef front = DeviceModel::instance().cameras()[0];
  ASSERT_EQ(front->setControl(ControlId::Contrast, 7, 2), S_OK);
  EXPECT_EQ(DeviceModel::instance().cameras()[0], front) << "state lives with the machine";

  ASSERT_EQ(load(R"({"cameras":[{"name":"Other"}]})"), S_OK);

  EXPECT_EQ(cameraNames(), std::vector<std::u16string>{u"Other"});
  EXPECT_TRUE(DeviceModel::instance().otherDevices().empty());
  EXPECT_EQ(injectedFault("IAMCameraControl::Set"), S_OK)
      << "the old machine's fault points are gone";
  LONG value = 0, flags = 0;
  EXPECT_EQ(front->getControl(ControlId::Contrast, &value, &flags), S_OK);
  EXPECT_EQ(value, 7);
}

TEST_F(DeviceModelTest, MalformedDescriptionLeavesNoCameraAndNoFault) {
  ASSERT_EQ(load(kTwoCameras), S_OK);
  std::string message;

  EXPECT_EQ(load(R"({"cameras":[{"name":"A","formats":[{"subtype":"YUYV"}]}]})", &message),
            E_INVALIDARG);

  EXPECT_NE(message.find("machine.json: /cameras/0/formats/0/subtype"), std::string::npos)
      << message;
  EXPECT_TRUE(DeviceModel::instance().cameras().empty());
  EXPECT_TRUE(DeviceModel::instance().otherDevices().empty());
  EXPECT_EQ(injectedFault("IAMCameraControl::Set"), S_OK);
}

TEST_F(DeviceModelTest, ErrorTextIsCutToTheBufferAndTerminated) {
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(PlatformLoadMachine("{", "machine.json", small, sizeof small), E_INVALIDARG);
  EXPECT_STREQ(small, "machine");
  EXPECT_EQ(PlatformLoadMachine("{", "machine.json", nullptr, 0), E_INVALIDARG);
  char ok[4] = "abc";
  EXPECT_EQ(PlatformLoadMachine("{}", nullptr, ok, sizeof ok), S_OK);
  EXPECT_STREQ(ok, "") << "success clears the message";
  EXPECT_EQ(PlatformLoadMachine(nullptr, "x", nullptr, 0), E_POINTER);
}

TEST_F(DeviceModelTest, LoadsAFileOrTheBuiltInDescription) {
  const std::string path = ::testing::TempDir() + "device_model_test_machine.json";
  std::ofstream(path) << kTwoCameras;
  char error[256];

  ASSERT_EQ(PlatformLoadMachineFile(path.c_str(), error, sizeof error), S_OK) << error;
  EXPECT_EQ(cameraNames(), (std::vector<std::u16string>{u"Front", u"Back"}));

  ASSERT_EQ(PlatformLoadMachineFile("virtual", error, sizeof error), S_OK) << error;
  EXPECT_EQ(cameraNames(), std::vector<std::u16string>{u"Integrated Camera"});

  const std::string missing = ::testing::TempDir() + "no_such_machine.json";
  EXPECT_EQ(PlatformLoadMachineFile(missing.c_str(), error, sizeof error),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(std::string(error).find(missing), std::string::npos) << error;
  EXPECT_TRUE(cameraNames().empty());

  std::ofstream(path) << "{\n  \"cameras\": 3\n}";
  EXPECT_EQ(PlatformLoadMachineFile(path.c_str(), error, sizeof error), E_INVALIDARG);
  EXPECT_NE(std::string(error).find(path + ": /cameras:"), std::string::npos) << error;
  std::remove(path.c_str());
}

TEST_F(DeviceModelTest, EnvironmentSelectsTheMachineOnFirstUse) {
  const std::string path = ::testing::TempDir() + "device_model_test_env.json";
  std::ofstream(path) << kTwoCameras;
  struct Case {
    const char* machine;  // null: unset
    std::vector<std::u16string> names;
  };
  const Case cases[] = {
      {"virtual", {u"Integrated Camera"}},
      {path.c_str(), {u"Front", u"Back"}},
      {nullptr, {}},  // the system back ends: no V4L2 capture node on a test machine
      {"/nonexistent/machine.json", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine ? c.machine : "(unset)");
    if (c.machine) {
      setenv("ZULCAM_MACHINE", c.machine, 1);
    } else {
      unsetenv("ZULCAM_MACHINE");
    }
    DeviceModel::instance().resetForTesting();
    EXPECT_EQ(cameraNames(), c.names);
  }

  // Once read, the machine stays: a later change of the variable is not seen.
  setenv("ZULCAM_MACHINE", "virtual", 1);
  DeviceModel::instance().resetForTesting();
  EXPECT_EQ(cameraNames().size(), 1u);
  setenv("ZULCAM_MACHINE", path.c_str(), 1);
  EXPECT_EQ(cameraNames().size(), 1u);
  std::remove(path.c_str());
}

TEST_F(DeviceModelTest, ConcurrentReadersAndReloadsAgree) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const auto cameras = DeviceModel::instance().cameras();
      for (const auto& camera : cameras) {
        LONG value, flags;
        camera->getControl(ControlId::Contrast, &value, &flags);
      }
    }
  });
  for (int i = 0; i < 50; ++i) ASSERT_EQ(load(i % 2 ? kTwoCameras : "{}"), S_OK);
  stop = true;
  reader.join();
}

// ---- Fault points ------------------------------------------------------------------------------

struct FaultCase {
  const char* what;
  const char* fault;             // the fault point's JSON
  const char* camera;            // the camera the calls name (null: none)
  const char* clsid;             // the class the calls name (null: none)
  std::vector<HRESULT> results;  // of consecutive calls of "IAMVideoProcAmp::Set"
};

constexpr HRESULT kDenied = E_ACCESSDENIED;

const FaultCase kFaultCases[] = {
    {"every call",
     R"({"call":"IAMVideoProcAmp::Set","hr":"0x80070005"})",
     nullptr,
     nullptr,
     {kDenied, kDenied, kDenied}},
    {"after two successes",
     R"({"call":"IAMVideoProcAmp::Set","hr":"0x80070005","after":2})",
     nullptr,
     nullptr,
     {S_OK, S_OK, kDenied, kDenied}},
    {"after one, then twice",
     R"({"call":"IAMVideoProcAmp::Set","hr":"0x80070005","after":1,"times":2})",
     nullptr,
     nullptr,
     {S_OK, kDenied, kDenied, S_OK, S_OK}},
    {"its camera",
     R"({"call":"IAMVideoProcAmp::Set","hr":"0x80070005","camera":"Front","times":1})",
     "Front",
     nullptr,
     {kDenied, S_OK}},
    {"another camera",
     R"({"call":"IAMVideoProcAmp::Set","hr":"0x80070005","camera":"Front"})",
     "Back",
     nullptr,
     {S_OK, S_OK}},
    {"no camera named",
     R"({"call":"IAMVideoProcAmp::Set","hr":"0x80070005","camera":"Front"})",
     nullptr,
     nullptr,
     {S_OK}},
    {"its class",
     R"({"call":"IAMVideoProcAmp::Set","hr":"0x80070005","clsid":"{17CCA71B-ECD7-11D0-B908-00A0C9223196}"})",
     nullptr,
     "{17CCA71B-ECD7-11D0-B908-00A0C9223196}",
     {kDenied}},
    {"another class",
     R"({"call":"IAMVideoProcAmp::Set","hr":"0x80070005","clsid":"{17CCA71B-ECD7-11D0-B908-00A0C9223196}"})",
     nullptr,
     "{00000000-0000-0000-0000-000000000001}",
     {S_OK}},
};

GUID guidOf(const char* text) {
  GUID guid{};
  unsigned d[11];
  std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d[0], &d[1], &d[2], &d[3], &d[4],
              &d[5], &d[6], &d[7], &d[8], &d[9], &d[10]);
  guid.Data1 = d[0];
  guid.Data2 = static_cast<WORD>(d[1]);
  guid.Data3 = static_cast<WORD>(d[2]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(d[3 + i]);
  return guid;
}

class FaultPoints : public DeviceModelTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultPoints, CountAndMatchAsDescribed) {
  const FaultCase& c = GetParam();
  const std::string json = std::string(R"({"cameras":[{"name":"Front"},{"name":"Back"}],)") +
                           R"("faults":[)" + c.fault + "]}";
  std::string message;
  ASSERT_EQ(load(json.c_str(), &message), S_OK) << message;
  const std::u16string camera =
      c.camera ? std::u16string(c.camera, c.camera + std::strlen(c.camera)) : u"";
  const GUID clsid = c.clsid ? guidOf(c.clsid) : GUID_NULL;

  for (size_t i = 0; i < c.results.size(); ++i) {
    // Calls of other names never count.
    EXPECT_EQ(injectedFault("IAMVideoProcAmp::Get", c.camera ? camera.c_str() : nullptr), S_OK);
    EXPECT_EQ(injectedFault("IAMVideoProcAmp::Set", c.camera ? camera.c_str() : nullptr,
                            c.clsid ? &clsid : nullptr),
              c.results[i])
        << "call " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultPoints, ::testing::ValuesIn(kFaultCases),
                         [](const auto& param) {
                           std::string name;
                           for (const char* p = param.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace zul::platform
