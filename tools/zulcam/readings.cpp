// Camera identity and control readings, and their JSON form.
#include "readings.h"

#include "errors.h"
#include "text.h"

namespace zulcam {

namespace {

constexpr UINT32 kTextCapacity = 1024;

std::string jsonBool(bool value) { return value ? "true" : "false"; }

std::string jsonOptional(const std::optional<std::u16string>& text) {
  return text ? jsonString(toUtf8(*text)) : "null";
}

template <class T>
std::string jsonNumber(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string jsonPair(const std::optional<UINT32>& a, const std::optional<UINT32>& b) {
  if (!a || !b) return "null";
  return "[" + std::to_string(*a) + "," + std::to_string(*b) + "]";
}

// A system-camera answer: true or false, or null when the call failed.
std::string jsonAnswer(HRESULT hr, bool found) { return FAILED(hr) ? "null" : jsonBool(found); }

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

std::string jsonString(std::string_view text) { return "\"" + jsonEscape(text) + "\""; }

std::string jsonIdentity(const CameraEntry& entry, const CameraIdentity& identity) {
  std::string listed;
  for (const auto& name : identity.listedIn)
    listed += (listed.empty() ? "" : ",") + jsonString(name);
  return "{\"number\":" + std::to_string(entry.number) +
         ",\"name\":" + jsonString(toUtf8(entry.name)) +
         ",\"devicePath\":" + jsonOptional(entry.devicePath) +
         ",\"symbolicLink\":" + jsonOptional(entry.symbolicLink) + ",\"manufacturer\":" +
         (identity.manufacturer ? jsonString(*identity.manufacturer) : std::string("null")) +
         ",\"listedIn\":[" + listed +
         "],\"systemCamera\":{\"directShow\":" + jsonAnswer(identity.dsHr, identity.inDs) +
         ",\"mediaFoundation\":" + jsonAnswer(identity.mfHr, identity.inMf) + "}}";
}

std::string jsonControl(const ControlReading& reading) {
  std::string text = "{\"name\":" + jsonString(reading.control->name);
  if (FAILED(reading.hr)) {
    text += ",\"supported\":" + jsonBool(!reading.unsupported()) +
            ",\"error\":{\"hresult\":" + jsonString(hex32(static_cast<ULONG>(reading.hr))) +
            ",\"meaning\":" + jsonString(describeHresult(reading.hr)) + "}}";
    return text;
  }
  text += ",\"supported\":true,\"value\":" + std::to_string(reading.value) +
          ",\"text\":" + jsonString(formatControlValue(*reading.control, reading.value)) +
          ",\"flags\":" + std::to_string(reading.flags);
  if (reading.hasRange)
    text += ",\"range\":{\"min\":" + std::to_string(reading.min) +
            ",\"max\":" + std::to_string(reading.max) +
            ",\"step\":" + std::to_string(reading.step) +
            ",\"default\":" + std::to_string(reading.defaultValue) +
            ",\"caps\":" + std::to_string(reading.caps) + "}";
  return text + "}";
}

std::string jsonFormat(const NativeFormatInfo& format) {
  return "{\"subtype\":" + jsonString(subtypeName(format.subtype)) +
         ",\"width\":" + jsonNumber(format.width) + ",\"height\":" + jsonNumber(format.height) +
         ",\"frameRate\":" + jsonPair(format.fpsNumerator, format.fpsDenominator) +
         ",\"pixelAspect\":" + jsonPair(format.parNumerator, format.parDenominator) +
         ",\"stride\":" + jsonNumber(format.stride) + "}";
}

}  // namespace zulcam
