// CameraMf: Initialize, StartCapture, StopCapture, IsSystemCamera and the factory.
#include "camera_mf/camera_mf.h"

#include <new>

#include "base/trace.h"
#include "camera_mf/capture_devices.h"

namespace zul {
namespace {

constexpr char kTraceSource[] = "libzulcameramf";
constexpr char kIsSystemCamera[] = "CameraMf::IsSystemCamera";

}  // namespace

// Stops what the camera source still holds whether or not a capture was running (a SetDevice
// that failed after creating its reader leaves one), so that the reader, which holds the camera
// source as its callback, never outlives this object; then releases the camera source.
CameraMf::~CameraMf() {
  if (cameraSource_) {
    cameraSource_->releaseReader();
    cameraSource_.reset();
  }
  capturing_ = FALSE;
}

// Creates the camera source for frames of width x height delivered to `callback` (any values, a
// null callback included). A second Initialize stops the capture of the camera source it
// replaces and releases that source. S_OK; E_OUTOFMEMORY (nothing changes).
HRESULT CameraMf::Initialize(INT32 width, INT32 height, SampleCallback callback) {
  auto* made = new (std::nothrow) CMFCameraSource();
  if (made == nullptr) return E_OUTOFMEMORY;
  made->configure(width, height, callback);
  ComPtr<CMFCameraSource> source(made);  // the first reference (the count starts at 0)
  if (cameraSource_) cameraSource_->releaseReader();
  cameraSource_ = std::move(source);
  capturing_ = FALSE;
  initialized_ = TRUE;
  return S_OK;
}

// Starts capturing from the first video capture device whose friendly name equals
// `friendlyName` whole and without regard to case: S_OK means frames are coming to the
// callback on the media framework's threads. Otherwise the capture did not start and the result
// says why: 0x8007139F before Initialize; E_POINTER for a null name; the enumeration's failure
// (MF_E_PLATFORM_NOT_INITIALIZED before MFStartup, among others); a friendly-name read's failure;
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) (0x80070490) when no device has the name; or SetDevice's
// failure. A capture already running on this object is replaced. Nothing is traced.
HRESULT CameraMf::StartCapture(const WCHAR* friendlyName) {
  if (!initialized_) return kNotInitialized;
  if (friendlyName == nullptr) return E_POINTER;
  capturing_ = FALSE;
  CaptureDeviceList devices;
  HRESULT hr = devices.enumerate();
  if (FAILED(hr)) return hr;
  UINT32 index = CaptureDeviceList::kNone;
  if (hr = devices.find(friendlyName, &index); FAILED(hr)) return hr;
  if (index == CaptureDeviceList::kNone) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  hr = cameraSource_->SetDevice(devices.device(index));
  if (SUCCEEDED(hr)) capturing_ = TRUE;
  return hr;
}

// Releases the camera source's reader (under its source lock) and its symbolic link; once this
// has returned, no frame reaches the callback. S_OK, also with nothing to stop; 0x8007139F before
// Initialize. May be called from inside the callback.
HRESULT CameraMf::StopCapture() {
  if (!initialized_) return kNotInitialized;
  cameraSource_->releaseReader();
  capturing_ = FALSE;
  return S_OK;
}

// Answers whether a video capture device with this friendly name (whole, without regard to case)
// is present, tracing each name it reads ("FriendlyName"), the match's index ("Found. Index @")
// or the miss ("Not available"). S_OK with *found TRUE or FALSE; a failure of the enumeration's
// preparation, traced as an error with the failing call's name, or a friendly-name read's
// failure after the miss trace, with *found FALSE; E_POINTER for a null argument. Does not need
// Initialize.
HRESULT CameraMf::IsSystemCamera(const WCHAR* friendlyName, BOOL* found) {
  if (found == nullptr) return E_POINTER;
  *found = FALSE;
  if (friendlyName == nullptr) return E_POINTER;

  CaptureDeviceList devices;
  CaptureDeviceList::Step failed = CaptureDeviceList::Step::kCreateAttributes;
  HRESULT hr = devices.enumerate(&failed);
  if (FAILED(hr)) {
    if (trace::ErrorEnabled()) {
      const WCHAR* call = failed == CaptureDeviceList::Step::kCreateAttributes
                              ? ZULCAMERA_TEXT("MFCreateAttributes")
                          : failed == CaptureDeviceList::Step::kSetSourceType
                              ? ZULCAMERA_TEXT("SetGUID")
                              : ZULCAMERA_TEXT("MFEnumDeviceSources");
      TraceError(kTraceSource, kIsSystemCamera, call, hr);
    }
    return hr;
  }
  UINT32 index = CaptureDeviceList::kNone;
  hr = devices.find(friendlyName, &index, [](UINT32, const WCHAR* name) {
    if (trace::VerboseEnabled())
      TraceString(kTraceSource, kIsSystemCamera, ZULCAMERA_TEXT("FriendlyName"), name);
  });
  if (index != CaptureDeviceList::kNone) {
    if (trace::VerboseEnabled())
      TraceValue(kTraceSource, kIsSystemCamera, ZULCAMERA_TEXT("Found. Index @"),
                 static_cast<LONG>(index));
    *found = TRUE;
    return S_OK;
  }
  if (trace::VerboseEnabled())
    TraceString(kTraceSource, kIsSystemCamera, ZULCAMERA_TEXT("Not available"), friendlyName);
  return hr;
}

}  // namespace zul

// CreateCameraMfInstance: a new CameraMf, not initialised, count 1. E_POINTER for a null
// out-pointer; E_OUTOFMEMORY.
ZUL_EXPORT HRESULT ZULCAMERA_CDECL CreateCameraMfInstance(ICameraMf** out) {
  return zul::CreateInstance<zul::CameraMf>(out);
}
