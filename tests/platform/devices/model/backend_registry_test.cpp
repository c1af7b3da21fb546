// The back-end registry: which back ends ZULCAM_MACHINE selects, how their cameras are joined, and
// what the diagnostic channel says about them.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/backend.h"
#include "devices/device_model.h"
#include "support/diagnostic_recorder.h"
#include "support/live_object_check.h"

namespace zul::platform {
namespace {

// A camera that has only a name: the registry never drives one.
class NamedCamera final : public Camera {
 public:
  explicit NamedCamera(std::u16string name) { identity_.friendlyName = std::move(name); }
  const CameraIdentity& identity() const override { return identity_; }
  const FilterInterfaces& interfaces() const override { return interfaces_; }
  const std::vector<NativeFormat>& formats() const override { return formats_; }
  HRESULT getControl(ControlId, LONG*, LONG*) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT setControl(ControlId, LONG, LONG) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT getControlRange(ControlId, Control*) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT getFlash(Flash*) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT setFlash(const Flash&) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT openStream(size_t, std::unique_ptr<FrameStream>*) override { return E_NOTIMPL; }

 private:
  CameraIdentity identity_;
  FilterInterfaces interfaces_;
  std::vector<NativeFormat> formats_;
};

// A back end that lists named cameras, or fails; it records the machine it was created for.
class ListedFactory final : public BackendFactoryBase {
 public:
  ListedFactory(std::string name, BackendRole role, std::vector<std::u16string> cameras,
                HRESULT result = S_OK)
      : BackendFactoryBase(name, role), cameras_(std::move(cameras)), result_(result) {}

  std::unique_ptr<Backend> create(const BackendContext& context) const override {
    created_.push_back(context.machine);
    return std::make_unique<Listed>(*this);
  }
  const std::vector<std::string>& created() const { return created_; }
  // What the back end's devices are from now on, and its change stamp.
  void change(std::vector<std::u16string> cameras, std::string stamp) {
    cameras_ = std::move(cameras);
    stamp_ = std::move(stamp);
  }

 private:
  class Listed final : public Backend {
   public:
    explicit Listed(const ListedFactory& factory) : factory_(factory) {}
    HRESULT enumerate(MachineContents* contents, std::string* error) override {
      if (FAILED(factory_.result_)) {
        *error = factory_.name() + " cannot list";
        return factory_.result_;
      }
      for (const auto& name : factory_.cameras_)
        contents->cameras.push_back(std::make_shared<NamedCamera>(name));
      if (!factory_.cameras_.empty())
        contents->otherDevices.push_back({u"device of " + factory_.cameras_.front(), {}});
      return S_OK;
    }
    std::string changeStamp() override { return factory_.stamp_; }

   private:
    const ListedFactory& factory_;
  };

  std::vector<std::u16string> cameras_;
  HRESULT result_;
  std::string stamp_;
  mutable std::vector<std::string> created_;
};

std::vector<std::u16string> cameraNames() {
  std::vector<std::u16string> names;
  for (const CameraRef& camera : DeviceModel::instance().cameras())
    names.push_back(camera->identity().friendlyName);
  return names;
}

// Each test runs on a registry of its own factories and reads ZULCAM_MACHINE afresh.
class BackendRegistryTest : public zul::test::LiveObjectTest {
 protected:
  void SetUp() override {
    LiveObjectTest::SetUp();
    unsetenv("ZULCAM_MACHINE");
    DeviceModel::instance().resetForTesting();
  }
  void TearDown() override {
    unsetenv("ZULCAM_MACHINE");
    DeviceModel::instance().resetForTesting();
    LiveObjectTest::TearDown();
  }

  // Lists the machine with ZULCAM_MACHINE as given (null: unset).
  std::vector<std::u16string> listWith(const char* machine) {
    if (machine != nullptr) {
      setenv("ZULCAM_MACHINE", machine, 1);
    } else {
      unsetenv("ZULCAM_MACHINE");
    }
    DeviceModel::instance().resetForTesting();
    return cameraNames();
  }

  ScopedBackendRegistryForTesting registry_;
};

TEST(BackendRegistry, TheLibraryRegistersEachBuiltBackEndByName) {
  std::vector<std::pair<std::string, BackendRole>> found;
  for (const BackendFactoryBase* factory : BackendFactoryBase::factories())
    found.emplace_back(factory->name(), factory->role());

  std::vector<std::pair<std::string, BackendRole>> built;
#if ZUL_WITH_V4L2
  built.emplace_back("v4l2", BackendRole::kSystem);
#endif
  built.emplace_back("virtual", BackendRole::kDescription);
  EXPECT_EQ(found, built);
}

// A system listing follows the system's devices: read again when a back end's change stamp moved
// (a camera plugged in or out), kept while it did not; a description's listing is never read again.
TEST_F(BackendRegistryTest, SystemListingIsReadAgainWhenItsDevicesChanged) {
  ListedFactory usb("usb", BackendRole::kSystem, {u"Usb A"});
  usb.change({u"Usb A"}, "1");
  ListedFactory description("description", BackendRole::kDescription, {u"Described"});
  EXPECT_EQ(listWith(nullptr), std::vector<std::u16string>{u"Usb A"});
  const CameraRef held = DeviceModel::instance().cameras().front();

  usb.change({u"Usb B"}, "1");
  EXPECT_EQ(cameraNames(), std::vector<std::u16string>{u"Usb A"}) << "read again though unchanged";
  usb.change({u"Usb B"}, "2");
  EXPECT_EQ(cameraNames(), std::vector<std::u16string>{u"Usb B"})
      << "a plugged camera is not listed";
  usb.change({}, "3");
  EXPECT_EQ(cameraNames(), std::vector<std::u16string>{}) << "an unplugged camera is still listed";
  EXPECT_EQ(held->identity().friendlyName, u"Usb A") << "a held camera outlives its listing";

  EXPECT_EQ(listWith("machine.json"), std::vector<std::u16string>{u"Described"});
  usb.change({u"Usb C"}, "4");
  EXPECT_EQ(cameraNames(), std::vector<std::u16string>{u"Described"});
}

TEST_F(BackendRegistryTest, MachineVariableChoosesTheDescriptionOrEverySystemBackEnd) {
  // Registered out of name order: the listing follows the names.
  ListedFactory usb("usb", BackendRole::kSystem, {u"Usb A", u"Usb B"});
  ListedFactory board("board", BackendRole::kSystem, {u"Board"});
  ListedFactory description("description", BackendRole::kDescription, {u"Described"});

  const struct {
    const char* machine;  // null: unset
    std::vector<std::u16string> names;
  } cases[] = {
      {nullptr, {u"Board", u"Usb A", u"Usb B"}},
      {"", {u"Board", u"Usb A", u"Usb B"}},
      {"machine.json", {u"Described"}},
      {"virtual", {u"Described"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine ? c.machine : "(unset)");
    EXPECT_EQ(listWith(c.machine), c.names);
  }
  EXPECT_EQ(description.created(), (std::vector<std::string>{"machine.json", "virtual"}));
  EXPECT_EQ(usb.created(), (std::vector<std::string>{"", ""}));

  listWith(nullptr);
  std::vector<std::u16string> devices;
  for (const OtherDevice& device : DeviceModel::instance().otherDevices())
    devices.push_back(device.friendlyName);
  EXPECT_EQ(devices, (std::vector<std::u16string>{u"device of Board", u"device of Usb A"}));
}

TEST_F(BackendRegistryTest, FailingBackEndIsReportedAndTheOthersStillListed) {
  ListedFactory first("a-first", BackendRole::kSystem, {u"First"});
  ListedFactory broken("b-broken", BackendRole::kSystem, {u"Never"}, E_ACCESSDENIED);
  ListedFactory last("c-last", BackendRole::kSystem, {u"Last", u"Other"});
  zul::test::DiagnosticRecorder recorder;

  EXPECT_EQ(listWith(nullptr), (std::vector<std::u16string>{u"First", u"Last", u"Other"}));

  EXPECT_EQ(recorder.messagesFrom("devices"),
            (std::vector<std::string>{
                "back end a-first: 1 camera",
                "back end b-broken failed (0x80070005): b-broken cannot list; it lists nothing",
                "back end c-last: 2 cameras",
            }));
}

TEST_F(BackendRegistryTest, FailingDescriptionListsNothingAndSystemBackEndsDoNotStandIn) {
  ListedFactory system("system", BackendRole::kSystem, {u"Real"});
  ListedFactory description("description", BackendRole::kDescription, {u"X"}, E_INVALIDARG);
  zul::test::DiagnosticRecorder recorder;

  EXPECT_TRUE(listWith("broken.json").empty());
  EXPECT_TRUE(system.created().empty());
  EXPECT_EQ(recorder.messagesFrom("devices"),
            std::vector<std::string>{"back end description failed (0x80070057): description "
                                     "cannot list; it lists nothing"});
}

TEST_F(BackendRegistryTest, WithoutADescriptionBackEndTheMachineVariableListsNothing) {
  ListedFactory system("system", BackendRole::kSystem, {u"Real"});
  EXPECT_TRUE(listWith("virtual").empty());
  EXPECT_TRUE(system.created().empty()) << "real cameras do not stand in for a described machine";
}

TEST_F(BackendRegistryTest, FactoryLeavesTheRegistryWithItsLifetime) {
  zul::test::DiagnosticRecorder recorder;
  {
    ListedFactory passing("passing", BackendRole::kSystem, {u"Gone"});
    EXPECT_EQ(listWith(nullptr), std::vector<std::u16string>{u"Gone"});
  }
  EXPECT_TRUE(BackendFactoryBase::factories().empty());
  recorder.clear();
  EXPECT_TRUE(listWith(nullptr).empty());
  EXPECT_EQ(recorder.messagesFrom("devices"),
            std::vector<std::string>{"no system back end is built: no camera is listed"});
}

}  // namespace
}  // namespace zul::platform
