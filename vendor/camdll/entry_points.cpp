// The sample CamDll.dll: the vendor library's 20 entry points over one camera (camera.h), shared
// by every caller in the process. docs/vendor-library.md documents every word and result.
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "vendor/camdll/camdll.h"
#include "vendor/camdll/camera.h"

namespace {

using namespace camdll;  // NOLINT(google-build-using-namespace): the library's own names

// The status GetPrivacyStatus reports for a camera without a privacy control.
constexpr int32_t kNoPrivacyControl = 15;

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
  std::unique_ptr<Camera> camera;
  int opens = 0;
  intptr_t window = 0;
  int32_t width = 0;
  int32_t height = 0;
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
    return kOutOfMemory;
  } catch (...) {
    return kFail;
  }
}

bool toLong(intptr_t word, int32_t* value) {
  if (word < std::numeric_limits<int32_t>::min() || word > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *value = static_cast<int32_t>(word);
  return true;
}

int32_t getRange(Control id, intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue,
                 intptr_t caps, bool wantsCaps) {
  return withCamera([&](Camera& camera, Session&) -> int32_t {
    if (min == 0 || max == 0 || step == 0 || defaultValue == 0 || (wantsCaps && caps == 0)) {
      return kPointer;
    }
    Range range;
    const int32_t hr = camera.range(id, &range);
    if (hr < 0) return hr;
    *reinterpret_cast<int32_t*>(min) = range.min;
    *reinterpret_cast<int32_t*>(max) = range.max;
    *reinterpret_cast<int32_t*>(step) = range.step;
    *reinterpret_cast<int32_t*>(defaultValue) = range.defaultValue;
    if (wantsCaps) *reinterpret_cast<int32_t*>(caps) = range.caps;
    return kOk;
  });
}

int32_t setValue(Control id, intptr_t word) {
  return withCamera([&](Camera& camera, Session&) -> int32_t {
    int32_t value = 0;
    if (!toLong(word, &value)) return kInvalidArgument;
    return camera.set(id, value);
  });
}

int32_t getValue(Control id, intptr_t out) {
  return withCamera([&](Camera& camera, Session&) -> int32_t {
    if (out == 0) return kPointer;
    int32_t value = 0;
    const int32_t hr = camera.get(id, &value);
    if (hr < 0) return hr;
    *reinterpret_cast<int32_t*>(out) = value;
    return kOk;
  });
}

}  // namespace

// Binds the camera (the first Initialize of a session; later ones share it).
int32_t Initialize(intptr_t /*reserved*/) {
  try {
    Session& s = session();
    std::lock_guard lock(s.mutex);
    if (s.opens == 0) {
      int32_t status = kNoCamera;
      s.camera = openCamera(&status);
      if (!s.camera) return status;
    }
    ++s.opens;
    return kOk;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (...) {
    return kFail;
  }
}

int32_t GetCamCap() {
  return withCamera([](Camera& camera, Session&) -> int32_t {
    constexpr struct {
      Control id;
      int32_t bit;
    } kCaps[] = {{Control::kPrivacy, kCapPrivacy},
                 {Control::kBrightness, kCapBrightness},
                 {Control::kContrast, kCapContrast},
                 {Control::kSaturation, kCapSaturation},
                 {Control::kExposure, kCapExposure}};
    int32_t caps = 0;
    for (const auto& cap : kCaps) {
      Range range;
      if (camera.range(cap.id, &range) >= 0) caps |= cap.bit;
    }
    return caps;
  });
}

int32_t InitializeVideo() {
  return withCamera([](Camera&, Session&) -> int32_t { return kOk; });
}

int32_t RenderWebcam() {
  return withCamera([](Camera&, Session&) -> int32_t { return kOk; });
}

int32_t SetPrivacy(int32_t state) {
  return withCamera([&](Camera& camera, Session&) -> int32_t {
    if (state != 0 && state != 1) return kInvalidArgument;
    return camera.set(Control::kPrivacy, state);
  });
}

int32_t GetPrivacyStatus(int32_t* status) {
  return withCamera([&](Camera& camera, Session&) -> int32_t {
    if (status == nullptr) return kPointer;
    int32_t value = 0;
    const int32_t hr = camera.get(Control::kPrivacy, &value);
    if (hr == kPropertyUnsupported) *status = kNoPrivacyControl;
    if (hr < 0) return hr;
    *status = value;
    return kOk;
  });
}

int32_t SetupVideoWindow(intptr_t window, intptr_t width, intptr_t height, intptr_t flags) {
  return withCamera([&](Camera&, Session& s) -> int32_t {
    int32_t w = 0;
    int32_t h = 0;
    if (!toLong(width, &w) || !toLong(height, &h) || w <= 0 || h <= 0 || flags != 0) {
      return kInvalidArgument;
    }
    s.window = window;
    s.width = w;
    s.height = h;
    return kOk;
  });
}

int32_t GetContrastRange(intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue) {
  return getRange(Control::kContrast, min, max, step, defaultValue, 0, false);
}

int32_t GetBrightnessRange(intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue) {
  return getRange(Control::kBrightness, min, max, step, defaultValue, 0, false);
}

int32_t GetSaturationRange(intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue) {
  return getRange(Control::kSaturation, min, max, step, defaultValue, 0, false);
}

int32_t GetExposureRange(intptr_t min, intptr_t max, intptr_t step, intptr_t defaultValue,
                         intptr_t caps) {
  return getRange(Control::kExposure, min, max, step, defaultValue, caps, true);
}

int32_t SetContrast(intptr_t value) { return setValue(Control::kContrast, value); }
int32_t SetBrightness(intptr_t value) { return setValue(Control::kBrightness, value); }
int32_t SetSaturation(intptr_t value) { return setValue(Control::kSaturation, value); }
int32_t SetExposure(intptr_t value) { return setValue(Control::kExposure, value); }

int32_t GetContrastStatus(intptr_t value) { return getValue(Control::kContrast, value); }
int32_t GetBrightnessStatus(intptr_t value) { return getValue(Control::kBrightness, value); }
int32_t GetSaturationStatus(intptr_t value) { return getValue(Control::kSaturation, value); }
int32_t GetExposureStatus(intptr_t value) { return getValue(Control::kExposure, value); }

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
  return kOk;
}
