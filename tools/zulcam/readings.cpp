// Camera identity and control readings, and their JSON form.
#include "readings.h"

#include "errors.h"
#include "text.h"

namespace zulcam {

namespace {

constexpr UINT32 kTextCapacity = 1024;

Json optionalText(const std::optional<std::u16string>& text) {
  return text ? Json(toUtf8(*text)) : Json(nullptr);
}

template <class T>
Json optionalNumber(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json optionalPair(const std::optional<UINT32>& a, const std::optional<UINT32>& b) {
  return a && b ? Json::array({*a, *b}) : Json(nullptr);
}

// A system-camera answer: true or false, or null when the call failed.
Json answer(HRESULT hr, bool found) { return FAILED(hr) ? Json(nullptr) : Json(found); }

}  // namespace

CameraIdentity readIdentity(ICameraDs* ds, ICameraMf* mf, const CameraEntry& entry) {
  CameraIdentity identity;
  BOOL inDs = FALSE, inMf = FALSE;
  WCHAR path[kTextCapacity] = {};
  identity.dsHr = ds->IsSystemCamera(entry.name.c_str(), &inDs, path, kTextCapacity);
  identity.mfHr = mf->IsSystemCamera(entry.name.c_str(), &inMf);
  identity.inDs = inDs != FALSE;
  identity.inMf = inMf != FALSE;
  WCHAR manufacturer[kTextCapacity] = {};
  const HRESULT mfgHr = ds->GetDeviceManufacturer(entry.name.c_str(), manufacturer, kTextCapacity);
  if (SUCCEEDED(mfgHr)) identity.manufacturer = toUtf8(boundedView(manufacturer, kTextCapacity));
  if (entry.inDirectShow) identity.listedIn.push_back("DirectShow");
  if (entry.inMediaFoundation) identity.listedIn.push_back("Media Foundation");
  for (const auto& name : setupApiDeviceNames()) {
    if (sameName(name, entry.name)) {
      identity.listedIn.push_back("SetupAPI");
      break;
    }
  }
  return identity;
}

bool isUnsupportedControl(HRESULT hr) {
  return hr == E_PROP_ID_UNSUPPORTED || hr == E_PROP_SET_UNSUPPORTED || hr == E_POINTER;
}

bool ControlReading::unsupported() const { return isUnsupportedControl(hr); }

ControlReading readControl(ICameraDs* camera, const ControlOps& control) {
  ControlReading reading;
  reading.control = &control;
  reading.hr = (camera->*control.get)(&reading.value, &reading.flags);
  if (SUCCEEDED(reading.hr) && control.range)
    reading.hasRange = SUCCEEDED((camera->*control.range)(&reading.min, &reading.max, &reading.step,
                                                          &reading.defaultValue, &reading.caps));
  return reading;
}

Json identityJson(const CameraEntry& entry, const CameraIdentity& identity) {
  return {{"number", entry.number},
          {"name", toUtf8(entry.name)},
          {"devicePath", optionalText(entry.devicePath)},
          {"symbolicLink", optionalText(entry.symbolicLink)},
          {"manufacturer", identity.manufacturer ? Json(*identity.manufacturer) : Json(nullptr)},
          {"listedIn", identity.listedIn},
          {"systemCamera",
           {{"directShow", answer(identity.dsHr, identity.inDs)},
            {"mediaFoundation", answer(identity.mfHr, identity.inMf)}}}};
}

Json controlJson(const ControlReading& reading) {
  Json control = {{"name", reading.control->name}};
  if (FAILED(reading.hr)) {
    control["supported"] = !reading.unsupported();
    control["error"] = {{"hresult", hex32(static_cast<ULONG>(reading.hr))},
                        {"meaning", describeHresult(reading.hr)}};
    return control;
  }
  control["supported"] = true;
  control["value"] = reading.value;
  control["text"] = formatControlValue(*reading.control, reading.value);
  control["flags"] = reading.flags;
  if (reading.hasRange)
    control["range"] = {{"min", reading.min},
                        {"max", reading.max},
                        {"step", reading.step},
                        {"default", reading.defaultValue},
                        {"caps", reading.caps}};
  return control;
}

Json formatJson(const NativeFormatInfo& format) {
  return {{"subtype", subtypeName(format.subtype)},
          {"width", optionalNumber(format.width)},
          {"height", optionalNumber(format.height)},
          {"frameRate", optionalPair(format.fpsNumerator, format.fpsDenominator)},
          {"pixelAspect", optionalPair(format.parNumerator, format.parDenominator)},
          {"stride", optionalNumber(format.stride)}};
}

}  // namespace zulcam
