// The camera controls: one row per control naming it in every layer that knows it (device model,
// control interfaces, V4L2, machine description, zulcam). Nothing else lists controls.
//
// Header-only and constexpr, so that in-tree tools read the same rows without linking the
// platform's internals.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <linux/videodev2.h>

#include <zulplatform/dshow.h>
#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

// In the order of kControls below (and of zulcam's listings).
enum class ControlId { Privacy, Brightness, Contrast, Saturation, Exposure };

// The control interface whose property a control is.
enum class ControlInterface { CameraControl, VideoProcAmp };  // IAMCameraControl, IAMVideoProcAmp

// How the interface's value relates to the V4L2 control's value.
enum class V4l2Scale {
  Identity,     // the same number
  Log2Seconds,  // the interface counts log2 seconds (-5 is 1/32 s); V4L2 counts 100 us units,
                // as V4L2_CID_EXPOSURE_ABSOLUTE (and UVC's absolute exposure time) defines them
};

// Which V4L2 control switches the control's automatic mode.
enum class V4l2Auto {
  None,          // no automatic mode: caps are manual only
  ExposureMenu,  // the V4L2_CID_EXPOSURE_AUTO menu (manual, auto, shutter or aperture priority)
};

// The names are string literals: data() is null-terminated.
struct ControlInfo {
  ControlId id;
  std::string_view name;  // as the library's methods name it: GetBrightness, SetBrightness
  ControlInterface interface;
  LONG property;  // CameraControl_Exposure, VideoProcAmp_Brightness, ...
  UINT32 v4l2Cid;
  V4l2Scale v4l2Scale;
  V4l2Auto v4l2Auto;
  std::string_view jsonKey;  // the key in a machine description's "controls"
  std::string_view cliName;  // zulcam get / zulcam set
};

inline constexpr ControlInfo kControls[] = {
    {ControlId::Privacy, "Privacy", ControlInterface::CameraControl,
     KSPROPERTY_CAMERACONTROL_PRIVACY, V4L2_CID_PRIVACY, V4l2Scale::Identity, V4l2Auto::None,
     "privacy", "privacy"},
    {ControlId::Brightness, "Brightness", ControlInterface::VideoProcAmp, VideoProcAmp_Brightness,
     V4L2_CID_BRIGHTNESS, V4l2Scale::Identity, V4l2Auto::None, "brightness", "brightness"},
    {ControlId::Contrast, "Contrast", ControlInterface::VideoProcAmp, VideoProcAmp_Contrast,
     V4L2_CID_CONTRAST, V4l2Scale::Identity, V4l2Auto::None, "contrast", "contrast"},
    {ControlId::Saturation, "Saturation", ControlInterface::VideoProcAmp, VideoProcAmp_Saturation,
     V4L2_CID_SATURATION, V4l2Scale::Identity, V4l2Auto::None, "saturation", "saturation"},
    {ControlId::Exposure, "Exposure", ControlInterface::CameraControl, CameraControl_Exposure,
     V4L2_CID_EXPOSURE_ABSOLUTE, V4l2Scale::Log2Seconds, V4l2Auto::ExposureMenu, "exposure",
     "exposure"},
};
inline constexpr int kControlCount = static_cast<int>(std::size(kControls));

constexpr const ControlInfo& controlInfo(ControlId id) { return kControls[static_cast<int>(id)]; }

// The control behind an interface's property number; none for a property no row models.
constexpr std::optional<ControlId> controlFor(ControlInterface interface, LONG property) {
  for (const ControlInfo& row : kControls)
    if (row.interface == interface && row.property == property) return row.id;
  return std::nullopt;
}

// The flash is a kernel-streaming property (PROPSETID_VIDCAP_CAMERACONTROL_FLASH, a mode and a
// capability word, no range), not a property of a control interface, so it has no row: the
// device model has getFlash/setFlash, the capture filter serves the set in KsProperty and the
// V4L2 back end maps it to V4L2_CID_FLASH_LED_MODE. Only its names are listed with the rows.
struct FlashInfo {
  std::string_view name;
  std::string_view jsonKey;
  std::string_view cliName;
};
inline constexpr FlashInfo kFlash = {"Flash", "flash", "flash"};

namespace controls_detail {

constexpr bool rowsAreConsistent() {
  for (int i = 0; i < kControlCount; ++i) {
    const ControlInfo& row = kControls[i];
    if (static_cast<int>(row.id) != i) return false;  // controlInfo() indexes by id
    if (row.name.empty() || row.jsonKey.empty() || row.cliName.empty()) return false;
    if (row.jsonKey == kFlash.jsonKey || row.cliName == kFlash.cliName) return false;
    for (int j = 0; j < i; ++j) {
      const ControlInfo& other = kControls[j];
      if (other.interface == row.interface && other.property == row.property) return false;
      if (other.v4l2Cid == row.v4l2Cid || other.jsonKey == row.jsonKey ||
          other.cliName == row.cliName || other.name == row.name)
        return false;
    }
  }
  return true;
}

}  // namespace controls_detail

static_assert(controls_detail::rowsAreConsistent(),
              "each row sits at its id's index, and no two rows share a property, CID or name");

}  // namespace zul::platform
