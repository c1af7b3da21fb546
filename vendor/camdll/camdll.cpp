// The sample CamDll.dll: the vendor library's 20 entry points over the platform's first camera,
// reached through the device model. docs/vendor-library.md documents every word and result.
#include "vendor/camdll/camdll.h"

#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include <zulplatform/types.h>

#include "devices/device_model.h"

namespace {

using zul::platform::CameraRef;
using zul::platform::Control;
using zul::platform::ControlId;
using zul::platform::DeviceModel;

constexpr int32_t kNotInitialized = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
constexpr int32_t kNoCamera = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
// The status GetPrivacyStatus reports for a camera without a privacy control.
constexpr int32_t kNoPrivacyControl = 15;
// The control interfaces' "manual" flag: a value set through this library is a manual setting.
constexpr LONG kManualFlag = 0x2;

// GetCamCap's bits: which controls the camera has.
constexpr int32_t kCapPrivacy = 0x1;
constexpr int32_t kCapBrightness = 0x2;
constexpr int32_t kCapContrast = 0x4;
constexpr int32_t kCapSaturation = 0x8;
constexpr int32_t kCapExposure = 0x10;

// The library's one session: the camera that Initialize bound, shared by every caller in the
// process, and how many Initialize calls CloseInterfaces has not yet undone.
struct Session {
  std::mutex mutex;
  CameraRef camera;
  int opens = 0;
  intptr_t window = 0;
  LONG width = 0;
  LONG height = 0;
};

Session& session() {
  static Session s;
  return s;
}

// Runs `body` with the session locked and the bound camera; kNotInitialized when none is bound.
// Nothing may leave an entry point as an exception.
template <class Body>
int32_t withCamera(Body body) {
  try {
    Session& s = session();
    std::lock_guard lock(s.mutex);
    if (!s.camera) return kNotInitialized;
    return body(*s.camera, s);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

bool toLong(intptr_t word, LONG* value) {
  if (word < std::numeric_limits<LONG>::min() || word > std::numeric_limits<LONG>::max()) {
    return false;
  }
  *value = static_cast<LONG>(word);
  return true;
}

int32_t getRange(ControlId id, intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue,
                 intptr_t caps, bool wantsCaps) {
  return withCamera([&](zul::platform::Camera& camera, Session&) -> int32_t {
    if (min == 0 || max == 0 || step == 0 || defaultValue == 0 || (wantsCaps && caps == 0)) {
      return E_POINTER;
    }
    Control range;
    const HRESULT hr = camera.getControlRange(id, &range);
    if (FAILED(hr)) return hr;
    *reinterpret_cast<int32_t*>(min) = range.min;
    *reinterpret_cast<int32_t*>(max) = range.max;
    *reinterpret_cast<int32_t*>(step) = range.step;
    *reinterpret_cast<int32_t*>(defaultValue) = range.defaultValue;
    if (wantsCaps) *reinterpret_cast<int32_t*>(caps) = range.caps;
    return S_OK;
  });
}

int32_t setValue(ControlId id, intptr_t word) {
  return withCamera([&](zul::platform::Camera& camera, Session&) -> int32_t {
    LONG value = 0;
    if (!toLong(word, &value)) return E_INVALIDARG;
    return camera.setControl(id, value, kManualFlag);
  });
}

int32_t getValue(ControlId id, intptr_t out) {
  return withCamera([&](zul::platform::Camera& camera, Session&) -> int32_t {
    if (out == 0) return E_POINTER;
    LONG value = 0;
    LONG flags = 0;
    const HRESULT hr = camera.getControl(id, &value, &flags);
    if (FAILED(hr)) return hr;
    *reinterpret_cast<int32_t*>(out) = value;
    return S_OK;
  });
}

}  // namespace

// Binds the platform's first camera (the first Initialize of a session; later ones share it).
int32_t Initialize(intptr_t /*reserved*/) {
  try {
    Session& s = session();
    std::lock_guard lock(s.mutex);
    if (s.opens == 0) {
      const std::vector<CameraRef> cameras = DeviceModel::instance().cameras();
      if (cameras.empty()) return kNoCamera;
      s.camera = cameras.front();
    }
    ++s.opens;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

int32_t GetCamCap() {
  return withCamera([](zul::platform::Camera& camera, Session&) -> int32_t {
    constexpr struct {
      ControlId id;
      int32_t bit;
    } kCaps[] = {{ControlId::Privacy, kCapPrivacy},
                 {ControlId::Brightness, kCapBrightness},
                 {ControlId::Contrast, kCapContrast},
                 {ControlId::Saturation, kCapSaturation},
                 {ControlId::Exposure, kCapExposure}};
    int32_t caps = 0;
    for (const auto& cap : kCaps) {
      Control range;
      if (SUCCEEDED(camera.getControlRange(cap.id, &range))) caps |= cap.bit;
    }
    return caps;
  });
}

int32_t InitializeVideo() {
  return withCamera([](zul::platform::Camera&, Session&) -> int32_t { return S_OK; });
}

int32_t RenderWebcam() {
  return withCamera([](zul::platform::Camera&, Session&) -> int32_t { return S_OK; });
}

int32_t SetPrivacy(int32_t state) {
  return withCamera([&](zul::platform::Camera& camera, Session&) -> int32_t {
    if (state != 0 && state != 1) return E_INVALIDARG;
    return camera.setControl(ControlId::Privacy, state, kManualFlag);
  });
}

int32_t GetPrivacyStatus(int32_t* status) {
  return withCamera([&](zul::platform::Camera& camera, Session&) -> int32_t {
    if (status == nullptr) return E_POINTER;
    LONG value = 0;
    LONG flags = 0;
    const HRESULT hr = camera.getControl(ControlId::Privacy, &value, &flags);
    if (hr == E_PROP_ID_UNSUPPORTED) *status = kNoPrivacyControl;
    if (FAILED(hr)) return hr;
    *status = value;
    return S_OK;
  });
}

int32_t SetupVideoWindow(intptr_t window, intptr_t width, intptr_t height, intptr_t flags) {
  return withCamera([&](zul::platform::Camera&, Session& s) -> int32_t {
    LONG w = 0;
    LONG h = 0;
    if (!toLong(width, &w) || !toLong(height, &h) || w <= 0 || h <= 0 || flags != 0) {
      return E_INVALIDARG;
    }
    s.window = window;
    s.width = w;
    s.height = h;
    return S_OK;
  });
}

int32_t GetContrastRange(intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue) {
  return getRange(ControlId::Contrast, min, max, step, defaultValue, 0, false);
}

int32_t GetBrightnessRange(intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue) {
  return getRange(ControlId::Brightness, min, max, step, defaultValue, 0, false);
}

int32_t GetSaturationRange(intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue) {
  return getRange(ControlId::Saturation, min, max, step, defaultValue, 0, false);
}

int32_t GetExposureRange(intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue,
                         intptr_t caps) {
  return getRange(ControlId::Exposure, min, max, step, defaultValue, caps, true);
}

int32_t SetContrast(intptr_t value) { return setValue(ControlId::Contrast, value); }
int32_t SetBrightness(intptr_t value) { return setValue(ControlId::Brightness, value); }
int32_t SetSaturation(intptr_t value) { return setValue(ControlId::Saturation, value); }
int32_t SetExposure(intptr_t value) { return setValue(ControlId::Exposure, value); }

int32_t GetContrastStatus(intptr_t value) { return getValue(ControlId::Contrast, value); }
int32_t GetBrightnessStatus(intptr_t value) { return getValue(ControlId::Brightness, value); }
int32_t GetSaturationStatus(intptr_t value) { return getValue(ControlId::Saturation, value); }
int32_t GetExposureStatus(intptr_t value) { return getValue(ControlId::Exposure, value); }

// Undoes one Initialize; the last one lets the camera go. Closing a closed library does nothing.
int32_t CloseInterfaces() {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  if (s.opens > 0 && --s.opens == 0) {
    s.camera.reset();
    s.window = 0;
    s.width = 0;
    s.height = 0;
  }
  return S_OK;
}
