// CWebcamWrapper: forwards IWebcamWrapper's operations to CamDll.dll's entry points, looked up by
// name at call time, one call at a time per object.
#include "webcamwrap/webcam_wrapper.h"

#include "base/internal.h"
#include "base/trace.h"

namespace zul {
namespace {

constexpr char kTraceSource[] = "libzulwebcamwrap";
constexpr WCHAR kVendorLibrary[] = ZULCAMERA_TEXT("CamDll.dll");
// What QueryPrivacyStatus reports when the library cannot tell: no privacy control.
constexpr INT32 kNoPrivacyStatus = 15;

// The vendor's entry points: C calling convention, words are INT_PTR, results INT32.
using VoidEntry = INT32 (*)();
using WordEntry = INT32 (*)(INT_PTR);
using StateEntry = INT32 (*)(INT32);
using StatusEntry = INT32 (*)(INT32*);
using FourWordEntry = INT32 (*)(INT_PTR, INT_PTR, INT_PTR, INT_PTR);
using FiveWordEntry = INT32 (*)(INT_PTR, INT_PTR, INT_PTR, INT_PTR, INT_PTR);

// GetProcAddress's generic pointer as the entry point's real type (through void (*)(), the
// function type that converts to any other without a warning).
template <class Fn>
Fn entryAs(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

// Fields start at 0; the construction trace comes before the call lock exists.
CWebcamWrapper::CWebcamWrapper() {
  if (trace::VerboseEnabled()) {
    TraceMessage(kTraceSource, "CWebcamWrapper::CWebcamWrapper",
                 ZULCAMERA_TEXT("Constructed [this] CWebcamWrapper."));
  }
  InitializeCriticalSection(&callLock_);
}

CWebcamWrapper::~CWebcamWrapper() { DeleteCriticalSection(&callLock_); }

// The last reference is gone: trace, then tear down in place. The vendor library is neither closed
// nor released here; that is Uninitialize's job.
void CWebcamWrapper::finalRelease() {
  if (trace::VerboseEnabled()) {
    TraceMessage(kTraceSource, "CWebcamWrapper::Release",
                 ZULCAMERA_TEXT("Deleted [this] CWebcamWrapper."));
  }
  delete this;
}

// The look-up and the call both happen under the call lock, in the library loaded at that moment.
// Uninitialize forgets the handle under the same lock before it releases the library, so a call
// either completes before the release or finds no library; none runs in a released library.
template <class Fn, class... Args>
bool CWebcamWrapper::callEntry(const char* name, INT32* result, Args... args) {
  EnterCriticalSection(&callLock_);
  HMODULE library = library_.load(std::memory_order_acquire);
  FARPROC proc = library != nullptr ? GetProcAddress(library, name) : nullptr;
  if (proc != nullptr) *result = entryAs<Fn>(proc)(args...);
  LeaveCriticalSection(&callLock_);
  return proc != nullptr;
}

template <class Fn, class... Args>
HRESULT CWebcamWrapper::forward(bool gated, const char* name, HRESULT missing, Args... args) {
  if (gated && ready_.load(std::memory_order_relaxed) == 0) return kNotInitialized;
  INT32 result = 0;
  return callEntry<Fn>(name, &result, args...) ? result : missing;
}

// Loads CamDll.dll anew (the system counts the loads; the handle replaces any earlier one), runs
// the vendor's "Initialize" with `value`, sets the ready flag, then, when the library has
// "GetCamCap", runs it and probes the privacy status (0 or 1: the camera has a privacy control).
// Returns the result of the last entry point called. E_FAIL: the library cannot be loaded, has no
// "Initialize", or "Initialize" or "GetCamCap" returned a negative value; what was done before
// the failure stays done. Any thread; each vendor call takes the call lock by itself.
HRESULT CWebcamWrapper::Initialize(INT_PTR value) {
  HMODULE library = LoadLibraryW(kVendorLibrary);
  EnterCriticalSection(&callLock_);
  library_.store(library, std::memory_order_release);
  LeaveCriticalSection(&callLock_);
  if (library == nullptr) return E_FAIL;

  INT32 result = 0;
  if (!callEntry<WordEntry>("Initialize", &result, value)) return E_FAIL;
  if (result < 0) return E_FAIL;
  ready_.store(1, std::memory_order_relaxed);

  if (callEntry<VoidEntry>("GetCamCap", &result)) {
    if (result < 0) return E_FAIL;
    const INT32 status = QueryPrivacyStatus();
    privacySupported_.store(status == 0 || status == 1 ? 1 : 0, std::memory_order_relaxed);
  }
  interfacesOpen_.store(1, std::memory_order_relaxed);
  return result;
}

// Runs "InitializeVideo" when the library has it (its result ignored), then "RenderWebcam", each
// under its own hold of the call lock. Returns "RenderWebcam"'s result; E_FAIL when it is missing
// or no library is loaded. Not gated. Any thread.
HRESULT CWebcamWrapper::RenderWebcam() {
  INT32 ignored = 0;
  callEntry<VoidEntry>("InitializeVideo", &ignored);
  return forward<VoidEntry>(false, "RenderWebcam", E_FAIL);
}

// Hands `state` to "SetPrivacy" and returns its result; S_OK when it is missing or no library is
// loaded. Not gated, not traced. Any thread.
HRESULT CWebcamWrapper::SetPrivacy(INT32 state) {
  return forward<StateEntry>(false, "SetPrivacy", S_OK, state);
}

// Gated: 0x8007139F before a successful vendor "Initialize". E_POINTER for a null `status`.
// Otherwise calls "GetPrivacyStatus" with `status`, traces the value it then holds (whatever the
// entry point returned) and returns the entry point's result; E_FAIL, `status` untouched and no
// trace, when the entry point is missing or no library is loaded. Any thread.
HRESULT CWebcamWrapper::GetPrivacyStatus(INT32* status) {
  if (ready_.load(std::memory_order_relaxed) == 0) return kNotInitialized;
  if (status == nullptr) return E_POINTER;
  INT32 result = 0;
  if (!callEntry<StatusEntry>("GetPrivacyStatus", &result, status)) return E_FAIL;
  if (trace::VerboseEnabled()) {
    TraceValue(kTraceSource, "CWebcamWrapper::GetPrivacyStatus", ZULCAMERA_TEXT("Value"), *status);
  }
  return result;
}

// The privacy status itself, not an HRESULT: what "GetPrivacyStatus" wrote, or 15 when the entry
// point is missing, no library is loaded or the entry point left it unwritten. The entry point's
// result is ignored. Not gated, not traced. Any thread.
INT32 CWebcamWrapper::QueryPrivacyStatus() {
  INT32 status = kNoPrivacyStatus;
  INT32 ignored = 0;
  callEntry<StatusEntry>("GetPrivacyStatus", &ignored, &status);
  return status;
}

// Hands the four words to "SetupVideoWindow" unchanged; its result, or E_FAIL when it is missing
// or no library is loaded. Not gated. Any thread.
HRESULT CWebcamWrapper::SetupVideoWindow(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) {
  return forward<FourWordEntry>(false, "SetupVideoWindow", E_FAIL, a, b, c, d);
}

// The ready flag: 1 once a vendor "Initialize" has succeeded, never reset. No lock. Any thread.
BOOL CWebcamWrapper::IsInitialized() { return ready_.load(std::memory_order_relaxed); }

// Whether the privacy probe of the latest Initialize that ran "GetCamCap" saw 0 or 1. No lock.
BOOL CWebcamWrapper::IsPrivacySupported() {
  return privacySupported_.load(std::memory_order_relaxed);
}

// The picture-control operations below are all gated forwarders: 0x8007139F before a successful
// vendor "Initialize"; then the entry point of the same name gets the words unchanged and its
// result is returned unchanged; E_FAIL when it is missing or no library is loaded. Any thread.

HRESULT CWebcamWrapper::GetContrastRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) {
  return forward<FourWordEntry>(true, "GetContrastRange", E_FAIL, a, b, c, d);
}

HRESULT CWebcamWrapper::GetBrightnessRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) {
  return forward<FourWordEntry>(true, "GetBrightnessRange", E_FAIL, a, b, c, d);
}

HRESULT CWebcamWrapper::GetSaturationRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) {
  return forward<FourWordEntry>(true, "GetSaturationRange", E_FAIL, a, b, c, d);
}

HRESULT CWebcamWrapper::GetExposureRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d, INT_PTR e) {
  return forward<FiveWordEntry>(true, "GetExposureRange", E_FAIL, a, b, c, d, e);
}

HRESULT CWebcamWrapper::SetContrast(INT_PTR value) {
  return forward<WordEntry>(true, "SetContrast", E_FAIL, value);
}

HRESULT CWebcamWrapper::SetBrightness(INT_PTR value) {
  return forward<WordEntry>(true, "SetBrightness", E_FAIL, value);
}

HRESULT CWebcamWrapper::SetSaturation(INT_PTR value) {
  return forward<WordEntry>(true, "SetSaturation", E_FAIL, value);
}

HRESULT CWebcamWrapper::SetExposure(INT_PTR value) {
  return forward<WordEntry>(true, "SetExposure", E_FAIL, value);
}

HRESULT CWebcamWrapper::GetContrastStatus(INT_PTR value) {
  return forward<WordEntry>(true, "GetContrastStatus", E_FAIL, value);
}

HRESULT CWebcamWrapper::GetBrightnessStatus(INT_PTR value) {
  return forward<WordEntry>(true, "GetBrightnessStatus", E_FAIL, value);
}

HRESULT CWebcamWrapper::GetSaturationStatus(INT_PTR value) {
  return forward<WordEntry>(true, "GetSaturationStatus", E_FAIL, value);
}

HRESULT CWebcamWrapper::GetExposureStatus(INT_PTR value) {
  return forward<WordEntry>(true, "GetExposureStatus", E_FAIL, value);
}

// Gated: 0x8007139F before a successful vendor "Initialize". Hands `state` to "SetPrivacy",
// traces `state` (whatever the entry point returned) and returns the entry point's result; E_FAIL
// and no trace when it is missing or no library is loaded. Any thread.
HRESULT CWebcamWrapper::SetPrivacyStatus(INT32 state) {
  if (ready_.load(std::memory_order_relaxed) == 0) return kNotInitialized;
  INT32 result = 0;
  if (!callEntry<StateEntry>("SetPrivacy", &result, state)) return E_FAIL;
  if (trace::VerboseEnabled()) {
    TraceValue(kTraceSource, "CWebcamWrapper::SetPrivacyStatus", ZULCAMERA_TEXT("Value"), state);
  }
  return result;
}

// Forgets the handle and calls "CloseInterfaces" (when the library has it and Initialize ran to
// its end, also clearing the interfaces-open flag), both under the call lock, then releases the
// library once, outside the lock. A call under way in another thread holds the lock, so the
// release waits for it; later operations find no library and give their missing-entry results,
// and a second Uninitialize does nothing. The ready and privacy-supported flags keep their values.
// Any thread.
void CWebcamWrapper::Uninitialize() {
  EnterCriticalSection(&callLock_);
  HMODULE library = library_.exchange(nullptr, std::memory_order_acq_rel);
  if (library != nullptr && interfacesOpen_.load(std::memory_order_relaxed) != 0) {
    if (FARPROC close = GetProcAddress(library, "CloseInterfaces"); close != nullptr) {
      entryAs<VoidEntry>(close)();
      interfacesOpen_.store(0, std::memory_order_relaxed);
    }
  }
  LeaveCriticalSection(&callLock_);
  if (library != nullptr) FreeLibrary(library);
}

}  // namespace zul

ZUL_EXPORT HRESULT ZULCAMERA_CDECL CreateWebcamWrapperInstance(IWebcamWrapper** out) {
  return zul::CreateInstance<zul::CWebcamWrapper>(out);
}
