// CameraDs: the object, its factory, Uninitialize, and the privacy, picture and flash controls.
#include "camera_ds/camera_ds.h"

#include <exception>

#include "base/trace.h"

namespace zul {
namespace {

// The flash request: the 24-byte property identifier of the flash set, property 0.
KSPROPERTY flashRequest(ULONG type) {
  KSPROPERTY request;
  request.Set = PROPSETID_VIDCAP_CAMERACONTROL_FLASH;
  request.Id = KSPROPERTY_CAMERACONTROL_FLASH_PROPERTY_ID;
  request.Flags = type;
  return request;
}

// The gate of the operations that need a bound camera: 0x8007139F when unbound, E_POINTER when
// the interface the operation uses is missing, S_OK to go on.
template <class Interface>
HRESULT gate(BOOL initialized, const ComPtr<Interface>& field) {
  if (!initialized) return kNotInitialized;
  if (!field) return E_POINTER;
  return S_OK;
}

// The manual flag of each control interface, the flag every write carries.
constexpr LONG manualFlag(const IAMCameraControl*) { return CameraControl_Flags_Manual; }
constexpr LONG manualFlag(const IAMVideoProcAmp*) { return VideoProcAmp_Flags_Manual; }

// A write through the camera control or the video amplifier: the gate, then Set with the manual
// flag. With a function name, traces "NewValue" between the gate and the call.
template <class Control>
HRESULT setControl(BOOL initialized, const ComPtr<Control>& control, LONG property, LONG value,
                   const char* traceFunction = nullptr) {
  if (const HRESULT hr = gate(initialized, control); hr != S_OK) return hr;
  if (traceFunction != nullptr && trace::VerboseEnabled())
    TraceValue(kCameraDsTraceSource, traceFunction, ZULCAMERA_TEXT("NewValue"), value);
  return control->Set(property, value, manualFlag(control.get()));
}

// A read through the camera control or the video amplifier: the gate, the null checks, then Get.
// With a function name, traces "Value", "Flags" and "Status" after the call, also when it failed.
template <class Control>
HRESULT getControl(BOOL initialized, const ComPtr<Control>& control, LONG property, LONG* value,
                   LONG* flags, const char* traceFunction = nullptr) {
  if (const HRESULT hr = gate(initialized, control); hr != S_OK) return hr;
  if (value == nullptr || flags == nullptr) return E_POINTER;
  const HRESULT hr = control->Get(property, value, flags);
  if (traceFunction == nullptr || !trace::VerboseEnabled()) return hr;
  TraceValue(kCameraDsTraceSource, traceFunction, ZULCAMERA_TEXT("Value"), *value);
  if (!trace::VerboseEnabled()) return hr;
  TraceFlags(kCameraDsTraceSource, traceFunction, ZULCAMERA_TEXT("Flags"), *flags);
  if (!trace::VerboseEnabled()) return hr;
  TraceFlags(kCameraDsTraceSource, traceFunction, ZULCAMERA_TEXT("Status"), hr);
  return hr;
}

// A range through the camera control or the video amplifier: the gate, the null checks, then
// GetRange.
template <class Control>
HRESULT rangeOf(BOOL initialized, const ComPtr<Control>& control, LONG property, LONG* min,
                LONG* max, LONG* step, LONG* defaultValue, LONG* capsFlags) {
  if (const HRESULT hr = gate(initialized, control); hr != S_OK) return hr;
  if (min == nullptr || max == nullptr || step == nullptr || defaultValue == nullptr ||
      capsFlags == nullptr)
    return E_POINTER;
  return control->GetRange(property, min, max, step, defaultValue, capsFlags);
}

}  // namespace

CameraDs::CameraDs() {
  if (trace::VerboseEnabled())
    TraceMessage(kCameraDsTraceSource, "CameraDs::CameraDs",
                 ZULCAMERA_TEXT("Constructed [this] CameraDs"));
}

CameraDs::~CameraDs() { Uninitialize(); }

void CameraDs::finalRelease() {
  if (trace::VerboseEnabled())
    TraceMessage(kCameraDsTraceSource, "CameraDs::Release",
                 ZULCAMERA_TEXT("Deleted [this] CameraDs"));
  delete this;
}

// Unbinds: when bound, stops the filter graph (StopWhenReady, result not looked at); releases
// every interface held, in the order kernel-streaming control, media control, stream
// configuration, filter graph, capture graph builder, camera control, video amplifier, device
// filter; clears the initialized flag. Always S_OK. Caller's thread.
HRESULT CameraDs::Uninitialize() {
  if (initialized_ && mediaControl_) (void)mediaControl_->StopWhenReady();
  ksControl_ = nullptr;
  mediaControl_ = nullptr;
  streamConfig_ = nullptr;
  filterGraph_ = nullptr;
  captureGraphBuilder_ = nullptr;
  cameraControl_ = nullptr;
  videoProcAmp_ = nullptr;
  deviceFilter_ = nullptr;
  initialized_ = FALSE;
  return S_OK;
}

// ---- Controls
// ------------------------------------------------------------------------------------
//
// Each needs a bound camera: 0x8007139F when unbound, E_POINTER when the camera's filter lacks the
// interface the control goes through, E_POINTER for a null out-pointer (before any platform call);
// otherwise the HRESULT of the one platform call, unchanged (E_PROP_ID_UNSUPPORTED for a property
// the driver lacks, E_INVALIDARG for a value outside its range). A write always carries the manual
// flag. Caller's thread; no lock.

// Privacy: camera control property 8. Traces "NewValue" before the call.
HRESULT CameraDs::SetPrivacy(LONG value) {
  return setControl(initialized_, cameraControl_, KSPROPERTY_CAMERACONTROL_PRIVACY, value,
                    "CameraDs::SetPrivacy");
}

// Traces "Value", "Flags" and "Status" after the call, also when it failed. A standard-library
// exception gives E_FAIL.
HRESULT CameraDs::GetPrivacy(LONG* value, LONG* flags) {
  try {
    return getControl(initialized_, cameraControl_, KSPROPERTY_CAMERACONTROL_PRIVACY, value, flags,
                      "CameraDs::GetPrivacy");
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CameraDs::SetBrightness(LONG value) {
  return setControl(initialized_, videoProcAmp_, VideoProcAmp_Brightness, value);
}

HRESULT CameraDs::GetBrightness(LONG* value, LONG* flags) {
  return getControl(initialized_, videoProcAmp_, VideoProcAmp_Brightness, value, flags);
}

HRESULT CameraDs::SetContrast(LONG value) {
  return setControl(initialized_, videoProcAmp_, VideoProcAmp_Contrast, value);
}

HRESULT CameraDs::GetContrast(LONG* value, LONG* flags) {
  return getControl(initialized_, videoProcAmp_, VideoProcAmp_Contrast, value, flags);
}

HRESULT CameraDs::SetSaturation(LONG value) {
  return setControl(initialized_, videoProcAmp_, VideoProcAmp_Saturation, value);
}

HRESULT CameraDs::GetSaturation(LONG* value, LONG* flags) {
  return getControl(initialized_, videoProcAmp_, VideoProcAmp_Saturation, value, flags);
}

// Exposure: camera control property 4.
HRESULT CameraDs::SetExposure(LONG value) {
  return setControl(initialized_, cameraControl_, CameraControl_Exposure, value);
}

// Traces "Value", "Flags" and "Status" after the call, also when it failed.
HRESULT CameraDs::GetExposure(LONG* value, LONG* flags) {
  return getControl(initialized_, cameraControl_, CameraControl_Exposure, value, flags,
                    "CameraDs::GetExposure");
}

// Flash through the kernel-streaming flash property: mode 0 sends Flash 0, 1 sends 1, any other
// mode 2; Capabilities is 1 (auto) for mode 2 and 2 (manual) otherwise.
HRESULT CameraDs::SetFlash(LONG mode) {
  if (const HRESULT hr = gate(initialized_, ksControl_); hr != S_OK) return hr;
  KSPROPERTY request = flashRequest(KSPROPERTY_TYPE_SET);
  KSPROPERTY_CAMERACONTROL_FLASH_S data;
  data.Flash = mode == 0   ? KSPROPERTY_CAMERACONTROL_FLASH_OFF
               : mode == 1 ? KSPROPERTY_CAMERACONTROL_FLASH_ON
                           : KSPROPERTY_CAMERACONTROL_FLASH_AUTO;
  data.Capabilities = mode == 2 ? KSPROPERTY_CAMERACONTROL_FLASH_FLAGS_AUTO
                                : KSPROPERTY_CAMERACONTROL_FLASH_FLAGS_MANUAL;
  ULONG returned = 0;
  return ksControl_->KsProperty(&request, sizeof(request), &data, sizeof(data), &returned);
}

// On success the mode receives the driver's Flash when it is 0, 1 or 2 (another value leaves it
// as it was) and the flags its Capabilities; on failure both keep what the caller put there.
HRESULT CameraDs::GetFlash(LONG* mode, LONG* flags) {
  if (const HRESULT hr = gate(initialized_, ksControl_); hr != S_OK) return hr;
  if (mode == nullptr || flags == nullptr) return E_POINTER;
  KSPROPERTY request = flashRequest(KSPROPERTY_TYPE_GET);
  KSPROPERTY_CAMERACONTROL_FLASH_S data = {0, 0};
  ULONG returned = 0;
  const HRESULT hr =
      ksControl_->KsProperty(&request, sizeof(request), &data, sizeof(data), &returned);
  if (FAILED(hr)) return hr;
  if (data.Flash <= KSPROPERTY_CAMERACONTROL_FLASH_AUTO) *mode = static_cast<LONG>(data.Flash);
  *flags = static_cast<LONG>(data.Capabilities);
  return hr;
}

HRESULT CameraDs::GetBrightnessRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                     LONG* capsFlags) {
  return rangeOf(initialized_, videoProcAmp_, VideoProcAmp_Brightness, min, max, step, defaultValue,
                 capsFlags);
}

HRESULT CameraDs::GetContrastRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                   LONG* capsFlags) {
  return rangeOf(initialized_, videoProcAmp_, VideoProcAmp_Contrast, min, max, step, defaultValue,
                 capsFlags);
}

HRESULT CameraDs::GetSaturationRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                     LONG* capsFlags) {
  return rangeOf(initialized_, videoProcAmp_, VideoProcAmp_Saturation, min, max, step, defaultValue,
                 capsFlags);
}

HRESULT CameraDs::GetExposureRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                   LONG* capsFlags) {
  return rangeOf(initialized_, cameraControl_, CameraControl_Exposure, min, max, step, defaultValue,
                 capsFlags);
}

}  // namespace zul

// Creates a CameraDs with one reference for the caller. E_POINTER for a null out (nothing made);
// E_OUTOFMEMORY; E_FAIL when a standard-library exception escapes the construction (out is then
// untouched). Any thread.
ZUL_EXPORT HRESULT ZULCAMERA_CDECL CreateCameraDsInstance(ICameraDs** out) {
  try {
    return zul::CreateInstance<zul::CameraDs>(out);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
