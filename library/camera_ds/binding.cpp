// CameraDs operations built on the device search: BindCaptureDevice, Initialize, IsSystemCamera
// and ProbeCaptureFormats.
#include <exception>

#include "base/trace.h"
#include "camera_ds/camera_ds.h"
#include "camera_ds/device_search.h"
#include "zulcore/zulcore.h"

namespace zul {
namespace {
constexpr DWORD kInProcess = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr int kStreamCapsSize = 128;  // sizeof(VIDEO_STREAM_CONFIG_CAPS), the only form read

// Frees a media type that GetStreamCaps allocated, as DeleteMediaType of the DirectShow base
// classes does (the SDK has no such function): the format block and the structure are task
// memory, pUnk holds a reference.
void deleteMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  if (type->cbFormat != 0) CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  CoTaskMemFree(type);
}
}  // namespace

// Binds the first device of the name (see DeviceSearch) into the device filter and queries it for
// the camera control, the video amplifier and the kernel-streaming control; the first two may be
// missing. The result is the IKsControl query's. A failure of the search's first two steps is
// returned as is; an empty category or no match is E_FAIL; in these cases (*matched false) the
// object is unchanged. A failed BindToObject is returned and leaves the control fields alone.
HRESULT CameraDs::BindCaptureDevice(const WCHAR* friendlyName, bool* matched) {
  *matched = false;
  DeviceSearch search;
  switch (search.open()) {
    case DeviceSearch::Opened::kFailed:
      return search.status();
    case DeviceSearch::Opened::kEmpty:
      return E_FAIL;
    case DeviceSearch::Opened::kList:
      break;
  }
  if (!search.find(friendlyName)) return E_FAIL;
  *matched = true;
  search.releaseProperties();
  const HRESULT bound =
      search.moniker()->BindToObject(nullptr, nullptr, IID_IBaseFilter, deviceFilter_.putVoid());
  if (FAILED(bound)) return bound;
  (void)deviceFilter_->QueryInterface(IID_IAMCameraControl, cameraControl_.putVoid());
  (void)deviceFilter_->QueryInterface(IID_IAMVideoProcAmp, videoProcAmp_.putVoid());
  const HRESULT hr = deviceFilter_->QueryInterface(IID_IKsControl, ksControl_.putVoid());
  search.releaseMoniker();
  return hr;
}

HRESULT CameraDs::initializeSteps(const WCHAR* friendlyName) {
  bool matched = false;
  if (FAILED(BindCaptureDevice(friendlyName, &matched))) {
    // No device of that name: the object keeps what it had (bound or not). A device that was
    // found but could not be bound has replaced part of what the object held: unbound.
    if (matched) initialized_ = FALSE;
    return E_FAIL;
  }
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, kInProcess, IID_IGraphBuilder,
                                filterGraph_.putVoid());
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kInProcess,
                          IID_ICaptureGraphBuilder2, captureGraphBuilder_.putVoid());
  }
  if (SUCCEEDED(hr)) hr = filterGraph_->QueryInterface(IID_IMediaControl, mediaControl_.putVoid());
  if (SUCCEEDED(hr)) {
    hr = captureGraphBuilder_->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, deviceFilter_.get(),
                                             IID_IAMStreamConfig, streamConfig_.putVoid());
  }
  initialized_ = SUCCEEDED(hr) ? TRUE : FALSE;
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

// Binds the object to the first video input device whose friendly name equals the name without
// regard to case and which has a device path, then creates a filter graph and a capture graph
// builder, takes the graph's media control and the capture pin's stream configuration, and sets
// the initialized flag. Every field written gives up what it held.
//   S_OK        every step succeeded: the object is bound to this camera
//   E_POINTER   friendlyName is null (nothing is done)
//   E_FAIL      a step failed (also on an object that was already bound). When no device has
//               the name, the object keeps the camera it had, bound or not; when a later step
//               failed, the object is unbound and what it holds is released by Uninitialize or
//               destruction. A standard-library exception is also E_FAIL, unbound.
// Caller's thread, which has initialised COM; no lock.
HRESULT CameraDs::Initialize(const WCHAR* friendlyName) {
  if (friendlyName == nullptr) return E_POINTER;
  try {
    return initializeSteps(friendlyName);
  } catch (const std::exception&) {
    initialized_ = FALSE;
    return E_FAIL;
  }
}

// Whether DirectShow lists a video input device of that friendly name (without regard to case)
// that has a device path; the first such device's path is copied into devicePath with the
// semantics of StringCchCopyW (capacity 0: nothing written; longer paths cut short, still S_OK).
// Traces "Name" and "DevPath" on a match. Needs no bound camera and changes no field.
//   S_OK        found: *found is TRUE
//   S_FALSE     the list ended without a match: *found is FALSE (another status of the last fetch
//               is returned the same way)
//   E_FAIL      the video input category is empty: *found untouched
//   E_POINTER   friendlyName or found null, or devicePath null with a non-zero capacity
//   otherwise   the failure to create the enumerators: *found untouched
// Caller's thread, which has initialised COM.
HRESULT CameraDs::IsSystemCamera(const WCHAR* friendlyName, BOOL* found, WCHAR* devicePath,
                                 UINT32 capacity) {
  if (friendlyName == nullptr || found == nullptr || (devicePath == nullptr && capacity != 0))
    return E_POINTER;
  DeviceSearch search;
  switch (search.open()) {
    case DeviceSearch::Opened::kFailed:
      return search.status();
    case DeviceSearch::Opened::kEmpty:
      return E_FAIL;
    case DeviceSearch::Opened::kList:
      break;
  }
  *found = FALSE;
  if (!search.find(friendlyName)) return search.status();
  constexpr char kFunction[] = "CameraDs::IsSystemCamera";
  if (trace::VerboseEnabled()) {
    TraceString(kCameraDsTraceSource, kFunction, ZULCAMERA_TEXT("Name"), search.friendlyName());
    if (trace::VerboseEnabled())
      TraceString(kCameraDsTraceSource, kFunction, ZULCAMERA_TEXT("DevPath"), search.devicePath());
  }
  (void)StringCchCopyW(devicePath, capacity, search.devicePath());
  search.releaseProperties();
  *found = TRUE;
  return S_OK;
}

// Binds the named camera's capture filter into the device filter field (replacing what it held)
// and reads every capability of its capture pin's stream configuration, without looking at or
// changing the initialized flag; its own capture graph builder and stream configuration are
// released before it returns.
//   S_OK / the last GetStreamCaps result   the walk ran (S_OK for no capabilities)
//   the GetNumberOfCapabilities result     the record size is not 128: nothing was read
//   E_POINTER       friendlyName is null
//   E_OUTOFMEMORY   the video input category is empty
//   E_FAIL          no device of that name (the object is unchanged)
//   otherwise       the failure of the enumerator (CreateClassEnumerator's is also reported with
//                   PrintComError), of the binding (the device filter field is then null), of the
//                   builder, FindInterface or GetNumberOfCapabilities (the new filter stays)
// Caller's thread, which has initialised COM; must not overlap another operation on the object.
HRESULT CameraDs::ProbeCaptureFormats(const WCHAR* friendlyName) {
  if (friendlyName == nullptr) return E_POINTER;
  DeviceSearch search;
  switch (search.open()) {
    case DeviceSearch::Opened::kFailed:
      if (search.classEnumeratorFailed())
        (void)PrintComError(search.status(), ZULCAMERA_TEXT("CreateClassEnumerator"));
      return search.status();
    case DeviceSearch::Opened::kEmpty:
      return E_OUTOFMEMORY;
    case DeviceSearch::Opened::kList:
      break;
  }
  if (!search.find(friendlyName)) return E_FAIL;
  search.releaseProperties();
  HRESULT hr =
      search.moniker()->BindToObject(nullptr, nullptr, IID_IBaseFilter, deviceFilter_.putVoid());
  if (FAILED(hr)) return hr;

  ComPtr<ICaptureGraphBuilder2> builder;
  hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kInProcess, IID_ICaptureGraphBuilder2,
                        builder.putVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IAMStreamConfig> streamConfig;
  hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, deviceFilter_.get(),
                              IID_IAMStreamConfig, streamConfig.putVoid());
  if (FAILED(hr)) return hr;
  int count = 0;
  int size = 0;
  hr = streamConfig->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr) || size != kStreamCapsSize) return hr;

  HRESULT last = S_OK;
  for (int index = 0; index < count; ++index) {
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    last = streamConfig->GetStreamCaps(index, &type, reinterpret_cast<BYTE*>(&caps));
    if (SUCCEEDED(last)) deleteMediaType(type);
  }
  return last;
}

}  // namespace zul
