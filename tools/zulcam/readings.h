// What list, info and get read from a camera, gathered once and then printed as text tables or
// as one JSON document (--json).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zulcamera/zulcamera.h>

#include "cameras.h"
#include "controls.h"
#include "formats.h"
#include "json_output.h"

namespace zulcam {

// A camera's identity as the library reports it.
struct CameraIdentity {
  HRESULT dsHr = S_OK, mfHr = S_OK;  // of the two IsSystemCamera calls
  bool inDs = false, inMf = false;   // their answers
  std::optional<std::string> manufacturer;
  std::vector<std::string> listedIn;  // "DirectShow", "Media Foundation", "SetupAPI"
};

// IsSystemCamera on both interfaces and GetDeviceManufacturer, for `entry`'s name.
CameraIdentity readIdentity(ICameraDs* ds, ICameraMf* mf, const CameraEntry& entry);

// Whether a control call failed because the camera lacks the control: the driver does not
// support the property, or the camera lacks the interface (the library's E_POINTER).
bool isUnsupportedControl(HRESULT hr);

// One control's reading: its value and flags, and its range when the interface has one.
struct ControlReading {
  const ControlOps* control = nullptr;
  HRESULT hr = S_OK;  // of the get
  LONG value = 0, flags = 0;
  bool hasRange = false;
  LONG min = 0, max = 0, step = 0, defaultValue = 0, caps = 0;
  // The get failed because the camera lacks the control (not a failure of the reading).
  bool unsupported() const;
};

// How a control the camera lacks is shown.
inline constexpr char kNotSupported[] = "not supported by this camera";

ControlReading readControl(ICameraDs* camera, const ControlOps& control);

// JSON pieces with stable keys (documented in README.md).
Json identityJson(const CameraEntry& entry, const CameraIdentity& identity);
Json controlJson(const ControlReading& reading);
Json formatJson(const NativeFormatInfo& format);

}  // namespace zulcam
