// The camera controls that zulcam reads and sets through ICameraDs: the platform's control table
// with the interface methods that reach each control.
#include "controls.h"

#include <iterator>

#include "devices/control_table.h"
#include "text.h"

namespace zulcam {

namespace {

using zul::platform::ControlId;
using zul::platform::controlInfo;
using zul::platform::kFlash;

// A control of the platform's table with the ICameraDs methods that reach it.
constexpr ControlOps bind(ControlId id, ControlKind kind, HRESULT (ICameraDs::*get)(LONG*, LONG*),
                          HRESULT (ICameraDs::*set)(LONG),
                          HRESULT (ICameraDs::*range)(LONG*, LONG*, LONG*, LONG*, LONG*),
                          const char* getLabel, const char* setLabel, const char* rangeLabel) {
  const auto& row = controlInfo(id);
  return {row.cliName.data(),
          kind,
          get,
          set,
          range,
          getLabel,
          setLabel,
          rangeLabel,
          row.v4l2Auto != zul::platform::V4l2Auto::None,
          row.interface == zul::platform::ControlInterface::CameraControl,
          row.property};
}

// The table's controls in its order, then the flash.
constexpr ControlOps kControls[] = {
    bind(ControlId::Privacy, ControlKind::Privacy, &ICameraDs::GetPrivacy, &ICameraDs::SetPrivacy,
         nullptr, "ICameraDs::GetPrivacy", "ICameraDs::SetPrivacy", nullptr),
    bind(ControlId::Brightness, ControlKind::Plain, &ICameraDs::GetBrightness,
         &ICameraDs::SetBrightness, &ICameraDs::GetBrightnessRange, "ICameraDs::GetBrightness",
         "ICameraDs::SetBrightness", "ICameraDs::GetBrightnessRange"),
    bind(ControlId::Contrast, ControlKind::Plain, &ICameraDs::GetContrast, &ICameraDs::SetContrast,
         &ICameraDs::GetContrastRange, "ICameraDs::GetContrast", "ICameraDs::SetContrast",
         "ICameraDs::GetContrastRange"),
    bind(ControlId::Saturation, ControlKind::Plain, &ICameraDs::GetSaturation,
         &ICameraDs::SetSaturation, &ICameraDs::GetSaturationRange, "ICameraDs::GetSaturation",
         "ICameraDs::SetSaturation", "ICameraDs::GetSaturationRange"),
    bind(ControlId::Exposure, ControlKind::Plain, &ICameraDs::GetExposure, &ICameraDs::SetExposure,
         &ICameraDs::GetExposureRange, "ICameraDs::GetExposure", "ICameraDs::SetExposure",
         "ICameraDs::GetExposureRange"),
    {kFlash.cliName.data(), ControlKind::Flash, &ICameraDs::GetFlash, &ICameraDs::SetFlash, nullptr,
     "ICameraDs::GetFlash", "ICameraDs::SetFlash", nullptr},
};

constexpr bool followsTheTable() {
  if (std::size(kControls) != zul::platform::kControlCount + 1) return false;
  for (int i = 0; i < zul::platform::kControlCount; ++i)
    if (kControls[i].name != zul::platform::kControls[i].cliName) return false;
  return true;
}
static_assert(followsTheTable(), "one binding per control of the table, in its order");

constexpr const char* kFlashModes[] = {"off", "on", "auto"};

}  // namespace

const ControlOps* allControls(size_t* count) {
  *count = std::size(kControls);
  return kControls;
}

const ControlOps* findControl(std::string_view name) {
  for (const auto& control : kControls)
    if (name == control.name) return &control;
  return nullptr;
}

std::string controlNameList(const char* lastSeparator) {
  std::string text;
  for (size_t i = 0; i < std::size(kControls); ++i) {
    if (i > 0) text += i + 1 == std::size(kControls) ? lastSeparator : ", ";
    text += kControls[i].name;
  }
  return text;
}

std::string controlAssignmentForms() {
  std::string text;
  for (const auto& control : kControls) {
    if (!text.empty()) text += ", ";
    text += control.name;
    text += control.kind == ControlKind::Privacy ? "=on|off|0|1"
            : control.kind == ControlKind::Flash ? "=off|on|auto"
            : control.hasAutoMode                ? "=N|auto|manual"
                                                 : "=N";
  }
  return text;
}

std::optional<LONG> parseControlValue(const ControlOps& control, std::string_view text) {
  switch (control.kind) {
    case ControlKind::Privacy:
      if (text == "on") return 1;
      if (text == "off") return 0;
      return parseLong(text);
    case ControlKind::Flash:
      for (LONG mode = 0; mode < 3; ++mode)
        if (text == kFlashModes[mode]) return mode;
      if (auto mode = parseLong(text); mode && *mode >= 0 && *mode <= 2) return mode;
      return std::nullopt;
    case ControlKind::Plain:
      return parseLong(text);
  }
  return std::nullopt;
}

std::string formatControlValue(const ControlOps& control, LONG value) {
  switch (control.kind) {
    case ControlKind::Privacy:
      if (value == 0) return "off (0)";
      if (value == 1) return "on (1)";
      return std::to_string(value);
    case ControlKind::Flash:
      if (value >= 0 && value <= 2) return kFlashModes[value];
      return std::to_string(value);
    case ControlKind::Plain:
      return std::to_string(value);
  }
  return std::to_string(value);
}

std::string formatControlFlags(LONG flags) {
  std::string text = hex32(static_cast<ULONG>(flags));
  const bool isAuto = (flags & 1) != 0, isManual = (flags & 2) != 0;
  if (isAuto && isManual) return text + " auto+manual";
  if (isAuto) return text + " auto";
  if (isManual) return text + " manual";
  return text;
}

}  // namespace zulcam
