// The camera controls that zulcam reads and sets through ICameraDs, by their command-line names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <zulcamera/zulcamera.h>

namespace zulcam {

enum class ControlKind { Plain, Privacy, Flash };

struct ControlOps {
  const char* name;  // as on the command line
  ControlKind kind;
  HRESULT (ICameraDs::*get)(LONG* value, LONG* flags);
  HRESULT (ICameraDs::*set)(LONG value);
  // Null for privacy and flash: ICameraDs has no range operation for them.
  HRESULT (ICameraDs::*range)(LONG* min, LONG* max, LONG* step, LONG* defaultValue, LONG* caps);
  const char* getLabel;
  const char* setLabel;
  const char* rangeLabel;
  // The control's property on the capture filter's interface, for what ICameraDs has no call
  // for: switching the automatic mode (exposure=auto, exposure=manual).
  bool hasAutoMode = false;
  bool onCameraControl = false;  // IAMCameraControl, else IAMVideoProcAmp
  LONG property = 0;
};

// The platform's controls in its table's order, then the flash.
const ControlOps* allControls(size_t* count);
const ControlOps* findControl(std::string_view name);
// "privacy, brightness, ..., exposure" + lastSeparator + "flash".
std::string controlNameList(const char* lastSeparator);
// How `zulcam set` writes each control: "privacy=on|off|0|1, brightness=N, ..., flash=off|on|auto".
std::string controlAssignmentForms();

// A value as the command line writes it: privacy on|off or a number; flash off|on|auto or 0-2;
// a number otherwise.
std::optional<LONG> parseControlValue(const ControlOps& control, std::string_view text);
// How a value reads: "off (0)", "auto", "128".
std::string formatControlValue(const ControlOps& control, LONG value);
// "0x00000002 manual": the control flags (1 auto, 2 manual).
std::string formatControlFlags(LONG flags);

}  // namespace zulcam
