// The Windows form's camera: one of the library's own, with the controls and ranges of the
// platform's built-in virtual camera, so that a host (and the wrapper's tests under Wine) can
// drive the sample library on a machine without our platform.
#include <iterator>

#include "vendor/camdll/camera.h"

namespace camdll {
namespace {

constexpr int32_t kAutoCap = 0x1;
constexpr int32_t kManualCap = 0x2;

class SimulatedCamera final : public Camera {
 public:
  int32_t range(Control control, Range* range) override {
    *range = kRanges[index(control)];
    return kOk;
  }

  int32_t get(Control control, int32_t* value) override {
    *value = values_[index(control)];
    return kOk;
  }

  int32_t set(Control control, int32_t value) override {
    const Range& range = kRanges[index(control)];
    if (value < range.min || value > range.max || (value - range.min) % range.step != 0)
      return kInvalidArgument;
    values_[index(control)] = value;
    return kOk;
  }

 private:
  static int index(Control control) { return static_cast<int>(control); }

  // In the order of Control: privacy, brightness, contrast, saturation, exposure (log2 seconds).
  static constexpr Range kRanges[] = {{0, 1, 1, 0, kManualCap},
                                      {-64, 64, 1, 0, kManualCap},
                                      {0, 95, 1, 32, kManualCap},
                                      {0, 100, 1, 64, kManualCap},
                                      {-11, -2, 1, -6, kAutoCap | kManualCap}};
  int32_t values_[std::size(kRanges)] = {0, 0, 32, 64, -6};
};

}  // namespace

std::unique_ptr<Camera> openCamera(int32_t* /*status*/) {
  return std::make_unique<SimulatedCamera>();
}

}  // namespace camdll
