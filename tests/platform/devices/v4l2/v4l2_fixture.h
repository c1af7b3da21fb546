// The fixture of the V4L2 back-end tests: a fake system with a typical laptop camera.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/device_model.h"
#include "devices/v4l2/v4l2_backend.h"
#include "fake_v4l2.h"
#include "support/live_object_check.h"

namespace zul::test {

// A UVC-like camera: MJPG and YUY2 with discrete sizes and rates, a Bayer format the table does
// not know, NV12 over a stepwise size range, and the controls the device model maps.
inline FakeNode laptopNode(std::string name = "video0") {
  FakeNode node;
  node.name = std::move(name);
  node.card = "Integrated Camera: Integrated C";
  node.manufacturer = "  Acme Imaging\n";
  node.linePadding = 64;
  const std::vector<v4l2_fract> rates = {{1, 30}, {1, 15}};
  node.formats = {
      {V4L2_PIX_FMT_MJPEG, {{1280, 720}, {640, 480}}, std::nullopt, rates},
      {V4L2_PIX_FMT_JPEG, {{640, 480}}, std::nullopt, {{1, 30}}},  // repeats MJPG
      {V4L2_PIX_FMT_SGRBG10, {{640, 480}}, std::nullopt, {{1, 30}}},
      {V4L2_PIX_FMT_YUYV, {{640, 480}}, std::nullopt, {{1, 30}}},
      {V4L2_PIX_FMT_NV12, {}, v4l2_frmsize_stepwise{320, 1280, 16, 240, 720, 8}, {}},
  };
  const auto add = [&](FakeControl control) { node.controls[control.query.id] = control; };
  add(integerControl(V4L2_CID_BRIGHTNESS, -64, 64, 1, 0, 10));
  add(integerControl(V4L2_CID_CONTRAST, 0, 95, 1, 32, 32));
  add(integerControl(V4L2_CID_SATURATION, 0, 100, 1, 64, 64));
  add(integerControl(V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2047, 1, 156, 156));
  add(menuControl(V4L2_CID_EXPOSURE_AUTO, 0, 3,
                  {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY},
                  V4L2_EXPOSURE_APERTURE_PRIORITY));
  add(integerControl(V4L2_CID_PRIVACY, 0, 1, 1, 0, 0));
  add(menuControl(V4L2_CID_FLASH_LED_MODE, 0, 2,
                  {V4L2_FLASH_LED_MODE_NONE, V4L2_FLASH_LED_MODE_FLASH, V4L2_FLASH_LED_MODE_TORCH},
                  V4L2_FLASH_LED_MODE_NONE));
  return node;
}

class V4l2Test : public LiveObjectTest {
 protected:
  void TearDown() override {
    cameras_.clear();
    EXPECT_EQ(fake_->openFds(), 0) << "an fd was left open";
    EXPECT_EQ(fake_->mappings(), 0u) << "a buffer was left mapped";
    EXPECT_EQ(fake_->badFdUses(), 0) << "a call used an fd that was not open";
    LiveObjectTest::TearDown();
  }

  std::vector<platform::CameraRef>& enumerate(platform::V4l2StreamSettings settings = {}) {
    platform::MachineContents contents;
    std::string error;
    auto backend = platform::makeV4l2Backend(fake_, settings);
    EXPECT_EQ(backend->enumerate(&contents, &error), S_OK) << error;
    cameras_ = std::move(contents.cameras);
    return cameras_;
  }

  platform::Camera& onlyCamera(platform::V4l2StreamSettings settings = {}) {
    auto& cameras = enumerate(settings);
    EXPECT_EQ(cameras.size(), 1u);
    if (cameras.empty()) throw std::runtime_error("no camera");
    return *cameras.front();
  }

  std::shared_ptr<FakeV4l2System> fake_ = std::make_shared<FakeV4l2System>();
  std::vector<platform::CameraRef> cameras_;
};

}  // namespace zul::test
