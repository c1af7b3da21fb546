// The Linux form's camera: the platform's first camera, through the device model.
#include <vector>

#include "devices/device_model.h"
#include "vendor/camdll/camera.h"

namespace camdll {
namespace {

using zul::platform::CameraRef;
using zul::platform::ControlId;

// The control interfaces' "manual" flag: a value set through this library is a manual setting.
constexpr LONG kManualFlag = 0x2;

ControlId idOf(Control control) {
  switch (control) {
    case Control::kPrivacy:
      return ControlId::Privacy;
    case Control::kBrightness:
      return ControlId::Brightness;
    case Control::kContrast:
      return ControlId::Contrast;
    case Control::kSaturation:
      return ControlId::Saturation;
    case Control::kExposure:
      break;
  }
  return ControlId::Exposure;
}

class DeviceModelCamera final : public Camera {
 public:
  explicit DeviceModelCamera(CameraRef camera) : camera_(std::move(camera)) {}

  int32_t range(Control control, Range* range) override {
    zul::platform::Control values;
    const HRESULT hr = camera_->getControlRange(idOf(control), &values);
    if (FAILED(hr)) return hr;
    *range = {values.min, values.max, values.step, values.defaultValue, values.caps};
    return kOk;
  }

  int32_t get(Control control, int32_t* value) override {
    LONG read = 0;
    LONG flags = 0;
    const HRESULT hr = camera_->getControl(idOf(control), &read, &flags);
    if (SUCCEEDED(hr)) *value = read;
    return hr;
  }

  int32_t set(Control control, int32_t value) override {
    return camera_->setControl(idOf(control), value, kManualFlag);
  }

 private:
  CameraRef camera_;
};

}  // namespace

std::unique_ptr<Camera> openCamera(int32_t* status) {
  const std::vector<CameraRef> cameras = zul::platform::DeviceModel::instance().cameras();
  if (cameras.empty()) {
    *status = kNoCamera;
    return nullptr;
  }
  return std::make_unique<DeviceModelCamera>(cameras.front());
}

}  // namespace camdll
