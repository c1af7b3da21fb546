// What the device model's tests share: a fixture that reads the machine afresh, and the listing.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/device_model.h"
#include "support/live_object_check.h"

namespace zul::platform {

// The friendly names of the cameras the device model lists now.
inline std::vector<std::u16string> cameraNames() {
  std::vector<std::u16string> names;
  for (const CameraRef& camera : DeviceModel::instance().cameras())
    names.push_back(camera->identity().friendlyName);
  return names;
}

// Each test starts with ZULCAM_MACHINE unset and a machine that is read again on first use, and
// leaves it so.
class FreshModelTest : public zul::test::LiveObjectTest {
 protected:
  void SetUp() override {
    LiveObjectTest::SetUp();
    forget();
  }
  void TearDown() override {
    forget();
    LiveObjectTest::TearDown();
  }

 private:
  static void forget() {
    unsetenv("ZULCAM_MACHINE");
    DeviceModel::instance().resetForTesting();
  }
};

}  // namespace zul::platform
