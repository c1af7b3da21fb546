// The machine description: a JSON text that names virtual cameras, further devices and fault
// points. Parsing is strict and all-or-nothing; docs/machine-description.md describes the format.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zulplatform/types.h>

#include "devices/device_model.h"
#include "faults/faults.h"
#include "internal.h"

namespace zul::platform {

// How the camera's brightness, contrast and saturation change its picture, as a camera's
// processing amplifier does: each colour's distance from its grey scaled by the saturation, the
// colour scaled by the contrast, the brightness added (8-bit RGB steps).
struct PictureAdjustment {
  int brightness = 0;
  double contrast = 1.0;
  double saturation = 1.0;
  bool neutral() const { return brightness == 0 && contrast == 1.0 && saturation == 1.0; }
};

// What a virtual camera shows: the eight 75% colour bars, or one solid colour, as its controls
// adjust them.
struct Pattern {
  bool bars = true;
  BYTE red = 0, green = 0, blue = 0;  // the solid colour when !bars
  PictureAdjustment adjust;
};

struct VirtualCameraDescription {
  CameraIdentity identity;
  FilterInterfaces interfaces;
  std::array<std::optional<Control>, kControlCount> controls;  // indexed by ControlId
  std::optional<Flash> flash;
  std::vector<NativeFormat> formats;
  Pattern pattern;
  bool paced = true;  // false: a frame as soon as one is asked for
  // Unplugs the camera when a stream reaches this frame (its sequence number), or this long after
  // the description was loaded.
  std::optional<UINT64> unplugAtFrame;
  std::optional<std::chrono::milliseconds> unplugAfter;
  // Plugs the camera in this long after the description was loaded: the listings leave it out
  // until then.
  std::optional<std::chrono::milliseconds> plugInAfter;
};

struct MachineDescription {
  std::vector<VirtualCameraDescription> cameras;  // in listing order
  std::vector<OtherDevice> devices;
  std::vector<FaultPoint> faults;
};

// Parses a machine description. `origin` names it in messages (a file name). On failure returns
// false with *error naming the origin, the position (line:column for a syntax error, the JSON
// pointer of the offending key otherwise) and the key; *out is then left untouched. Never throws.
bool parseMachineDescription(std::string_view text, std::string_view origin,
                             MachineDescription* out, std::string* error) noexcept;

// The subtype that a description's "subtype" name stands for (a media-framework video format name
// without its "MFVideoFormat_" prefix), or nullopt.
std::optional<GUID> subtypeFromName(std::string_view name);

// The built-in description that ZULCAM_MACHINE=virtual selects.
std::string_view builtinMachineDescription();

}  // namespace zul::platform
