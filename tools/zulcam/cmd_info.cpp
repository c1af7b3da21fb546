// zulcam info: a camera's presence, identity, controls and native formats, as tables.
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "commands.h"
#include "controls.h"
#include "errors.h"
#include "formats.h"
#include "text.h"

namespace zulcam {

namespace {

constexpr UINT32 kTextCapacity = 1024;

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

// Writes the controls table; false when the camera could not be bound (told on stderr).
bool printControls(const Context& context, const CameraEntry& entry) {
  std::fprintf(context.out, "\nControls (ICameraDs):\n");
  if (!entry.inDirectShow) {
    std::fprintf(context.out, "  none: the camera is not in the DirectShow listing\n");
    return true;
  }
  if (!entry.firstOfNameInDirectShow) {
    std::fprintf(context.out,
                 "  not reachable: ICameraDs finds cameras by name and reaches only the first "
                 "camera of this name\n");
    return true;
  }
  ComPtr<ICameraDs> camera;
  if (bindCameraDs(entry, &camera) != kExitOk) return false;
  Table table({"control", "value", "flags", "min", "max", "step", "default", "caps"});
  size_t count = 0;
  const ControlOps* controls = allControls(&count);
  for (size_t i = 0; i < count; ++i) {
    const ControlOps& control = controls[i];
    LONG value = 0, flags = 0;
    const HRESULT hr = (camera.get()->*control.get)(&value, &flags);
    if (FAILED(hr)) {
      table.addRow({control.name,
                    hr == E_PROP_ID_UNSUPPORTED || hr == E_PROP_SET_UNSUPPORTED || hr == E_POINTER
                        ? "not supported"
                        : "unreadable: " + describeHresult(hr)});
      continue;
    }
    std::vector<std::string> row = {control.name, formatControlValue(control, value),
                                    control.kind == ControlKind::Flash ? "-" : flagsText(flags)};
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
    if (control.range &&
        SUCCEEDED((camera.get()->*control.range)(&min, &max, &step, &def, &caps))) {
      row.insert(row.end(), {std::to_string(min), std::to_string(max), std::to_string(step),
                             std::to_string(def), capsText(caps)});
    } else if (control.kind == ControlKind::Flash) {
      // The flash reports its capabilities together with its mode.
      row.insert(row.end(), {"-", "-", "-", "-", capsText(flags)});
    } else {
      row.insert(row.end(), {"-", "-", "-", "-", "-"});
    }
    table.addRow(std::move(row));
  }
  camera->Uninitialize();
  std::fputs(table.render("  ").c_str(), context.out);
  return true;
}

}  // namespace

int runInfo(const Context& context, const CameraChoice& choice) {
  MediaFrameworkScope mf;
  if (FAILED(mf.status())) return reportFailure("MFStartup", mf.status());
  CameraEntry chosen;
  if (int status = resolveCamera(choice, &chosen); status != kExitOk) return status;
  const CameraEntry* entry = &chosen;
  const std::string name = toUtf8(chosen.name);
  const std::u16string& wide = chosen.name;

  ComPtr<ICameraDs> ds;
  HRESULT hr = CreateCameraDsInstance(ds.put());
  if (FAILED(hr)) return reportFailure("CreateCameraDsInstance", hr);
  ComPtr<ICameraMf> mfCamera;
  hr = CreateCameraMfInstance(mfCamera.put());
  if (FAILED(hr)) return reportFailure("CreateCameraMfInstance", hr);

  BOOL inDs = FALSE, inMf = FALSE;
  WCHAR path[kTextCapacity] = {};
  const HRESULT dsHr = ds->IsSystemCamera(wide.c_str(), &inDs, path, kTextCapacity);
  const HRESULT mfHr = mfCamera->IsSystemCamera(wide.c_str(), &inMf);
  WCHAR manufacturer[kTextCapacity] = {};
  const HRESULT mfgHr = ds->GetDeviceManufacturer(wide.c_str(), manufacturer, kTextCapacity);

  auto presence = [](HRESULT result, BOOL found) {
    if (FAILED(result)) return "unknown: " + describeHresult(result);
    return std::string(found ? "yes" : "no");
  };
  std::fprintf(context.out, "%s\n", shown(entry->name).c_str());
  Table identity;
  identity.addRow({"DirectShow system camera:", presence(dsHr, inDs)});
  identity.addRow({"Media Foundation system camera:", presence(mfHr, inMf)});
  identity.addRow({"device path:", entry->devicePath ? shown(*entry->devicePath) : "none"});
  identity.addRow({"symbolic link:", entry->symbolicLink ? shown(*entry->symbolicLink) : "none"});
  identity.addRow({"manufacturer:", SUCCEEDED(mfgHr)
                                        ? shown(boundedView(manufacturer, kTextCapacity))
                                        : std::string("unknown")});
  std::fputs(identity.render("  ").c_str(), context.out);

  int status = kExitOk;
  if (!printControls(context, *entry)) status = kExitFailure;

  std::fprintf(context.out, "\nNative formats (source reader):\n");
  if (!entry->inMediaFoundation) {
    std::fprintf(context.out, "  none: the camera is not in the media framework's listing\n");
    return status;
  }
  std::vector<NativeFormatInfo> formats;
  hr = readNativeFormats(*entry->mfIndex, &formats);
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
  if (FAILED(hr)) status = reportFailure("reading the native formats of " + inQuotes(name), hr);
  return status;
}

}  // namespace zulcam
