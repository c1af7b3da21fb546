// The camera controls that zulcam reads and sets through ICameraDs.
#include "controls.h"

#include "text.h"

namespace zulcam {

namespace {

constexpr ControlOps kControls[] = {
    {"privacy", ControlKind::Privacy, &ICameraDs::GetPrivacy, &ICameraDs::SetPrivacy, nullptr,
     "ICameraDs::GetPrivacy", "ICameraDs::SetPrivacy", nullptr},
    {"brightness", ControlKind::Plain, &ICameraDs::GetBrightness, &ICameraDs::SetBrightness,
     &ICameraDs::GetBrightnessRange, "ICameraDs::GetBrightness", "ICameraDs::SetBrightness",
     "ICameraDs::GetBrightnessRange"},
    {"contrast", ControlKind::Plain, &ICameraDs::GetContrast, &ICameraDs::SetContrast,
     &ICameraDs::GetContrastRange, "ICameraDs::GetContrast", "ICameraDs::SetContrast",
     "ICameraDs::GetContrastRange"},
    {"saturation", ControlKind::Plain, &ICameraDs::GetSaturation, &ICameraDs::SetSaturation,
     &ICameraDs::GetSaturationRange, "ICameraDs::GetSaturation", "ICameraDs::SetSaturation",
     "ICameraDs::GetSaturationRange"},
    {"exposure", ControlKind::Plain, &ICameraDs::GetExposure, &ICameraDs::SetExposure,
     &ICameraDs::GetExposureRange, "ICameraDs::GetExposure", "ICameraDs::SetExposure",
     "ICameraDs::GetExposureRange"},
    {"flash", ControlKind::Flash, &ICameraDs::GetFlash, &ICameraDs::SetFlash, nullptr,
     "ICameraDs::GetFlash", "ICameraDs::SetFlash", nullptr},
};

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
