// CameraDs: the object, its factory, Uninitialize, and the privacy, picture and flash controls.
#include "ds/camera_ds.h"

#include <exception>

#include "frame/trace.h"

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
  if (!initialized) return kCameraDsNotInitialized;
  if (!field) return E_POINTER;
  return S_OK;
}

bool allSet(const void* a, const void* b, const void* c, const void* d, const void* e) {
  return a != nullptr && b != nullptr && c != nullptr && d != nullptr && e != nullptr;
}

}  // namespace

CameraDs::CameraDs() {
  if (trace::VerboseEnabled())
    TraceMessage(kCameraDsTraceSource, "CameraDs::CameraDs", u"Constructed [this] CameraDs");
}

CameraDs::~CameraDs() { Uninitialize(); }

void CameraDs::finalRelease() {
  if (trace::VerboseEnabled())
    TraceMessage(kCameraDsTraceSource, "CameraDs::Release", u"Deleted [this] CameraDs");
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
  if (const HRESULT hr = gate(initialized_, cameraControl_); hr != S_OK) return hr;
  if (trace::VerboseEnabled())
    TraceValue(kCameraDsTraceSource, "CameraDs::SetPrivacy", u"NewValue", value);
  return cameraControl_->Set(KSPROPERTY_CAMERACONTROL_PRIVACY, value, CameraControl_Flags_Manual);
}

// Traces "Value", "Flags" and "Status" after the call, also when it failed. A standard-library
// exception gives E_FAIL.
HRESULT CameraDs::GetPrivacy(LONG* value, LONG* flags) {
  try {
    if (const HRESULT hr = gate(initialized_, cameraControl_); hr != S_OK) return hr;
    if (value == nullptr || flags == nullptr) return E_POINTER;
    const HRESULT hr = cameraControl_->Get(KSPROPERTY_CAMERACONTROL_PRIVACY, value, flags);
    constexpr char kFunction[] = "CameraDs::GetPrivacy";
    if (!trace::VerboseEnabled()) return hr;
    TraceValue(kCameraDsTraceSource, kFunction, u"Value", *value);
    if (!trace::VerboseEnabled()) return hr;
    TraceFlags(kCameraDsTraceSource, kFunction, u"Flags", *flags);
    if (!trace::VerboseEnabled()) return hr;
    TraceFlags(kCameraDsTraceSource, kFunction, u"Status", hr);
    return hr;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CameraDs::SetBrightness(LONG value) {
  if (const HRESULT hr = gate(initialized_, videoProcAmp_); hr != S_OK) return hr;
  return videoProcAmp_->Set(VideoProcAmp_Brightness, value, VideoProcAmp_Flags_Manual);
}

HRESULT CameraDs::GetBrightness(LONG* value, LONG* flags) {
  if (const HRESULT hr = gate(initialized_, videoProcAmp_); hr != S_OK) return hr;
  if (value == nullptr || flags == nullptr) return E_POINTER;
  return videoProcAmp_->Get(VideoProcAmp_Brightness, value, flags);
}

HRESULT CameraDs::SetContrast(LONG value) {
  if (const HRESULT hr = gate(initialized_, videoProcAmp_); hr != S_OK) return hr;
  return videoProcAmp_->Set(VideoProcAmp_Contrast, value, VideoProcAmp_Flags_Manual);
}

HRESULT CameraDs::GetContrast(LONG* value, LONG* flags) {
  if (const HRESULT hr = gate(initialized_, videoProcAmp_); hr != S_OK) return hr;
  if (value == nullptr || flags == nullptr) return E_POINTER;
  return videoProcAmp_->Get(VideoProcAmp_Contrast, value, flags);
}

HRESULT CameraDs::SetSaturation(LONG value) {
  if (const HRESULT hr = gate(initialized_, videoProcAmp_); hr != S_OK) return hr;
  return videoProcAmp_->Set(VideoProcAmp_Saturation, value, VideoProcAmp_Flags_Manual);
}

HRESULT CameraDs::GetSaturation(LONG* value, LONG* flags) {
  if (const HRESULT hr = gate(initialized_, videoProcAmp_); hr != S_OK) return hr;
  if (value == nullptr || flags == nullptr) return E_POINTER;
  return videoProcAmp_->Get(VideoProcAmp_Saturation, value, flags);
}

// Exposure: camera control property 4.
HRESULT CameraDs::SetExposure(LONG value) {
  if (const HRESULT hr = gate(initialized_, cameraControl_); hr != S_OK) return hr;
  return cameraControl_->Set(CameraControl_Exposure, value, CameraControl_Flags_Manual);
}

// Traces "Value", "Flags" and "Status" after the call, also when it failed.
HRESULT CameraDs::GetExposure(LONG* value, LONG* flags) {
  if (const HRESULT hr = gate(initialized_, cameraControl_); hr != S_OK) return hr;
  if (value == nullptr || flags == nullptr) return E_POINTER;
  const HRESULT hr = cameraControl_->Get(CameraControl_Exposure, value, flags);
  constexpr char kFunction[] = "CameraDs::GetExposure";
  if (!trace::VerboseEnabled()) return hr;
  TraceValue(kCameraDsTraceSource, kFunction, u"Value", *value);
  if (!trace::VerboseEnabled()) return hr;
  TraceFlags(kCameraDsTraceSource, kFunction, u"Flags", *flags);
  if (!trace::VerboseEnabled()) return hr;
  TraceFlags(kCameraDsTraceSource, kFunction, u"Status", hr);
  return hr;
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
  if (const HRESULT hr = gate(initialized_, videoProcAmp_); hr != S_OK) return hr;
  if (!allSet(min, max, step, defaultValue, capsFlags)) return E_POINTER;
  return videoProcAmp_->GetRange(VideoProcAmp_Brightness, min, max, step, defaultValue, capsFlags);
}

HRESULT CameraDs::GetContrastRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                   LONG* capsFlags) {
  if (const HRESULT hr = gate(initialized_, videoProcAmp_); hr != S_OK) return hr;
  if (!allSet(min, max, step, defaultValue, capsFlags)) return E_POINTER;
  return videoProcAmp_->GetRange(VideoProcAmp_Contrast, min, max, step, defaultValue, capsFlags);
}

HRESULT CameraDs::GetSaturationRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                     LONG* capsFlags) {
  if (const HRESULT hr = gate(initialized_, videoProcAmp_); hr != S_OK) return hr;
  if (!allSet(min, max, step, defaultValue, capsFlags)) return E_POINTER;
  return videoProcAmp_->GetRange(VideoProcAmp_Saturation, min, max, step, defaultValue, capsFlags);
}

HRESULT CameraDs::GetExposureRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                   LONG* capsFlags) {
  if (const HRESULT hr = gate(initialized_, cameraControl_); hr != S_OK) return hr;
  if (!allSet(min, max, step, defaultValue, capsFlags)) return E_POINTER;
  return cameraControl_->GetRange(CameraControl_Exposure, min, max, step, defaultValue, capsFlags);
}

}  // namespace zul

// Creates a CameraDs with one reference for the caller. E_POINTER for a null out (nothing made);
// E_OUTOFMEMORY; E_FAIL when a standard-library exception escapes the construction (out is then
// untouched). Any thread.
ZUL_EXPORT HRESULT CreateCameraDsInstance(ICameraDs** out) {
  try {
    return zul::CreateInstance<zul::CameraDs>(out);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
