// The camera that the sample CamDll.dll drives: five controls with ranges. Each build supplies
// one: on Linux the platform's first camera (device_model_camera.cpp), on Windows a camera of the
// library's own (simulated_camera.cpp), so that the Windows form needs nothing of our platform.
#pragma once

#include <cstdint>
#include <memory>

namespace camdll {

// Results are HRESULT-style codes, negative on failure.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kPointer = static_cast<int32_t>(0x80004003);
inline constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000E);
inline constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kPropertyUnsupported = static_cast<int32_t>(0x80070490);
inline constexpr int32_t kNotInitialized = static_cast<int32_t>(0x8007139F);
inline constexpr int32_t kNoCamera = static_cast<int32_t>(0x8007048F);  // device not connected

enum class Control { kPrivacy, kBrightness, kContrast, kSaturation, kExposure };

struct Range {
  int32_t min = 0;
  int32_t max = 0;
  int32_t step = 0;
  int32_t defaultValue = 0;
  int32_t caps = 0;
};

class Camera {
 public:
  virtual ~Camera() = default;
  // kPropertyUnsupported for a control the camera lacks.
  virtual int32_t range(Control control, Range* range) = 0;
  virtual int32_t get(Control control, int32_t* value) = 0;
  // A manual setting; kInvalidArgument outside the range.
  virtual int32_t set(Control control, int32_t value) = 0;
};

// The camera the library binds at its first Initialize; null with *status the reason (kNoCamera
// when there is none).
std::unique_ptr<Camera> openCamera(int32_t* status);

}  // namespace camdll
