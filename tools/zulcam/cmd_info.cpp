// zulcam info: a camera's presence, identity, controls and native formats, as tables.
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "command_line.h"
#include "commands.h"
#include "controls.h"
#include "errors.h"
#include "formats.h"
#include "readings.h"
#include "text.h"

namespace zulcam {

namespace {

std::string capsText(LONG caps) {
  const bool isAuto = (caps & 1) != 0, isManual = (caps & 2) != 0;
  if (isAuto && isManual) return "auto, manual";
  if (isAuto) return "auto";
  if (isManual) return "manual";
  return "none";
}

std::string flagsText(LONG flags) {
  const bool isAuto = (flags & 1) != 0, isManual = (flags & 2) != 0;
  if (isAuto && isManual) return "auto+manual";
  if (isAuto) return "auto";
  if (isManual) return "manual";
  return hex32(static_cast<ULONG>(flags));
}

std::string ratio(const std::optional<UINT32>& a, const std::optional<UINT32>& b) {
  if (!a || !b) return "-";
  return std::to_string(*a) + ":" + std::to_string(*b);
}

std::string frameRate(const NativeFormatInfo& format) {
  if (!format.fpsNumerator || !format.fpsDenominator) return "-";
  std::string text =
      std::to_string(*format.fpsNumerator) + "/" + std::to_string(*format.fpsDenominator);
  if (*format.fpsDenominator != 1 && *format.fpsDenominator != 0) {
    char fps[32];
    std::snprintf(fps, sizeof fps, " (%.2f)",
                  static_cast<double>(*format.fpsNumerator) / *format.fpsDenominator);
    text += fps;
  }
  return text;
}

// The controls' readings; false when the camera could not be bound (told on stderr). Nothing is
// read from a camera the DirectShow listing lacks or that ICameraDs cannot reach by its name.
bool readControls(const CameraEntry& entry, std::vector<ControlReading>* readings) {
  if (!entry.inDirectShow || !entry.firstOfNameInDirectShow) return true;
  ComPtr<ICameraDs> camera;
  if (bindCameraDs(entry, &camera) != kExitOk) return false;
  size_t count = 0;
  const ControlOps* controls = allControls(&count);
  for (size_t i = 0; i < count; ++i) readings->push_back(readControl(camera.get(), controls[i]));
  camera->Uninitialize();
  return true;
}

void printControls(const Context& context, const CameraEntry& entry,
                   const std::vector<ControlReading>& readings) {
  std::fprintf(context.out, "\nControls (ICameraDs):\n");
  if (!entry.inDirectShow) {
    std::fprintf(context.out, "  none: the camera is not in the DirectShow listing\n");
    return;
  }
  if (!entry.firstOfNameInDirectShow) {
    std::fprintf(context.out,
                 "  not reachable: ICameraDs finds cameras by name and reaches only the first "
                 "camera of this name\n");
    return;
  }
  Table table({"control", "value", "flags", "min", "max", "step", "default", "caps"});
  for (const ControlReading& reading : readings) {
    const ControlOps& control = *reading.control;
    if (FAILED(reading.hr)) {
      table.addRow({control.name, reading.unsupported()
                                      ? kNotSupported
                                      : "unreadable: " + describeHresult(reading.hr)});
      continue;
    }
    std::vector<std::string> row = {
        control.name, formatControlValue(control, reading.value),
        control.kind == ControlKind::Flash ? "-" : flagsText(reading.flags)};
    if (reading.hasRange) {
      row.insert(row.end(), {std::to_string(reading.min), std::to_string(reading.max),
                             std::to_string(reading.step), std::to_string(reading.defaultValue),
                             capsText(reading.caps)});
    } else if (control.kind == ControlKind::Flash) {
      // The flash reports its capabilities together with its mode.
      row.insert(row.end(), {"-", "-", "-", "-", capsText(reading.flags)});
    } else {
      row.insert(row.end(), {"-", "-", "-", "-", "-"});
    }
    table.addRow(std::move(row));
  }
  std::fputs(table.render("  ").c_str(), context.out);
}

void printFormats(const Context& context, const CameraEntry& entry,
                  const std::vector<NativeFormatInfo>& formats, bool inUse) {
  std::fprintf(context.out, inUse ? "\nNative formats (DirectShow filter: the camera is in use by "
                                    "another program, which the source reader refuses):\n"
                                  : "\nNative formats (source reader):\n");
  if (!entry.inMediaFoundation) {
    std::fprintf(context.out, "  none: the camera is not in the media framework's listing\n");
    return;
  }
  Table table({"#", "subtype", "size", "frame rate", "aspect", "stride"});
  for (size_t i = 0; i < formats.size(); ++i) {
    const NativeFormatInfo& format = formats[i];
    const std::string size = format.width && format.height ? std::to_string(*format.width) + "x" +
                                                                 std::to_string(*format.height)
                                                           : std::string("-");
    table.addRow({std::to_string(i), subtypeName(format.subtype), size, frameRate(format),
                  ratio(format.parNumerator, format.parDenominator),
                  format.stride ? std::to_string(*format.stride) : std::string("-")});
  }
  if (formats.empty()) {
    std::fprintf(context.out, "  none\n");
  } else {
    std::fputs(table.render("  ").c_str(), context.out);
  }
}

int runInfo(const Context& context, const CameraChoice& choice) {
  MediaFrameworkScope mf;
  if (FAILED(mf.status())) return reportFailure("MFStartup", mf.status());
  CameraEntry entry;
  if (int status = resolveCamera(choice, &entry); status != kExitOk) return status;

  ComPtr<ICameraDs> ds;
  HRESULT hr = CreateCameraDsInstance(ds.put());
  if (FAILED(hr)) return reportFailure("CreateCameraDsInstance", hr);
  ComPtr<ICameraMf> mfCamera;
  hr = CreateCameraMfInstance(mfCamera.put());
  if (FAILED(hr)) return reportFailure("CreateCameraMfInstance", hr);
  const CameraIdentity identity = readIdentity(ds.get(), mfCamera.get(), entry);

  int status = kExitOk;
  std::vector<ControlReading> readings;
  if (!readControls(entry, &readings)) status = kExitFailure;
  std::vector<NativeFormatInfo> formats;
  HRESULT formatsHr = S_OK;
  bool inUse = false;
  std::string formatsWhat;
  if (entry.inMediaFoundation)
    formatsHr = readCameraFormats(entry, &formats, nullptr, &inUse, &formatsWhat);

  if (context.options.json) {
    Json controls = Json::array(), types = Json::array();
    for (const auto& reading : readings) controls.push_back(controlJson(reading));
    for (const auto& format : formats) types.push_back(formatJson(format));
    const Json document = {{"camera", identityJson(entry, identity)},
                           {"controls", controls},
                           {"formats", types},
                           {"inUseByAnotherProgram", inUse}};
    std::fprintf(context.out, "%s\n", dumpJson(document).c_str());
  } else {
    auto presence = [](HRESULT result, bool found) {
      if (FAILED(result)) return "unknown: " + describeHresult(result);
      return std::string(found ? "yes" : "no");
    };
    std::fprintf(context.out, "%s\n", shown(entry.name).c_str());
    Table table;
    table.addRow({"DirectShow system camera:", presence(identity.dsHr, identity.inDs)});
    table.addRow({"Media Foundation system camera:", presence(identity.mfHr, identity.inMf)});
    table.addRow({"device path:", entry.devicePath ? shown(*entry.devicePath) : "none"});
    table.addRow({"symbolic link:", entry.symbolicLink ? shown(*entry.symbolicLink) : "none"});
    table.addRow(
        {"manufacturer:", identity.manufacturer ? printable(*identity.manufacturer) : "unknown"});
    std::fputs(table.render("  ").c_str(), context.out);
    printControls(context, entry, readings);
    printFormats(context, entry, formats, inUse);
  }
  if (FAILED(formatsHr)) status = reportFailure(formatsWhat, formatsHr);
  return status;
}

class InfoCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    camera_.add(command);
    command.footer(
        "Examples:\n  zulcam --machine virtual info \"Integrated Camera\"\n"
        "  zulcam --machine virtual info -c 1");
  }
  std::string checkUsage() override { return camera_.check(); }
  int run(const Context& context) override { return runInfo(context, camera_.choice()); }

 private:
  CameraArguments camera_;
};

}  // namespace

std::unique_ptr<Command> makeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace zulcam
