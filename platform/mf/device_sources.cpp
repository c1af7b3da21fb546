// MFEnumDeviceSources, the activation objects it lists and the media sources they activate.
#include "mf/device_sources.h"

#include <new>
#include <utility>

#include <zulplatform/com_ptr.h>

#include "faults/faults.h"
#include "mf/attribute_store.h"
#include "mf/starts.h"
#include "sync/mutex.h"

namespace zul::platform {

// ---- DeviceMediaSource
// ---------------------------------------------------------------------------

bool DeviceMediaSource::isShutDown() const {
  MutexLock lock(mutex_);
  return shutDown_;
}

HRESULT DeviceMediaSource::addListener(std::weak_ptr<SourceShutdownListener> listener) {
  MutexLock lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  try {
    std::erase_if(listeners_, [](const auto& l) { return l.expired(); });
    listeners_.push_back(std::move(listener));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The source queues no events: MF_E_NO_EVENTS_AVAILABLE with MF_EVENT_FLAG_NO_WAIT, E_NOTIMPL for
// a wait that would never end; E_POINTER; MF_E_SHUTDOWN after Shutdown. Thread-safe.
HRESULT DeviceMediaSource::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
  if (ppEvent == nullptr) return E_POINTER;
  *ppEvent = nullptr;
  if (isShutDown()) return MF_E_SHUTDOWN;
  return (dwFlags & MF_EVENT_FLAG_NO_WAIT) != 0 ? MF_E_NO_EVENTS_AVAILABLE : E_NOTIMPL;
}

// Event subscription and queuing are not offered: E_NOTIMPL, or MF_E_SHUTDOWN after Shutdown.
HRESULT DeviceMediaSource::BeginGetEvent(IMFAsyncCallback*, IUnknown*) {
  return isShutDown() ? MF_E_SHUTDOWN : E_NOTIMPL;
}
HRESULT DeviceMediaSource::EndGetEvent(IMFAsyncResult*, IMFMediaEvent** ppEvent) {
  if (ppEvent != nullptr) *ppEvent = nullptr;
  return isShutDown() ? MF_E_SHUTDOWN : E_NOTIMPL;
}
HRESULT DeviceMediaSource::QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) {
  return isShutDown() ? MF_E_SHUTDOWN : E_NOTIMPL;
}

// A camera is a live source that can neither seek nor pause: MFMEDIASOURCE_IS_LIVE. E_POINTER;
// MF_E_SHUTDOWN after Shutdown. Thread-safe.
HRESULT DeviceMediaSource::GetCharacteristics(DWORD* pdwCharacteristics) {
  if (pdwCharacteristics == nullptr) return E_POINTER;
  if (isShutDown()) return MF_E_SHUTDOWN;
  *pdwCharacteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}

// The source is driven through the source reader only; presentation descriptors and the
// source's own start, stop and pause are not offered: E_NOTIMPL, or MF_E_SHUTDOWN after Shutdown.
HRESULT DeviceMediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** out) {
  if (out != nullptr) *out = nullptr;
  return isShutDown() ? MF_E_SHUTDOWN : E_NOTIMPL;
}
HRESULT DeviceMediaSource::Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) {
  return isShutDown() ? MF_E_SHUTDOWN : E_NOTIMPL;
}
HRESULT DeviceMediaSource::Stop() { return isShutDown() ? MF_E_SHUTDOWN : E_NOTIMPL; }
HRESULT DeviceMediaSource::Pause() { return isShutDown() ? MF_E_SHUTDOWN : E_NOTIMPL; }

// Ends the source for good: every reader of it fails its pending and later reads with
// MF_E_SHUTDOWN, and every later call of the source returns MF_E_SHUTDOWN (a second Shutdown
// too). Thread-safe; never waits for a reader's delivery.
HRESULT DeviceMediaSource::Shutdown() {
  std::vector<std::weak_ptr<SourceShutdownListener>> listeners;
  {
    MutexLock lock(mutex_);
    if (shutDown_) return MF_E_SHUTDOWN;
    shutDown_ = true;
    listeners.swap(listeners_);
  }
  for (auto& weak : listeners)
    if (auto listener = weak.lock()) listener->sourceShutDown();
  return S_OK;
}

DeviceMediaSource* deviceMediaSourceOf(IMFMediaSource* source) {
  return dynamic_cast<DeviceMediaSource*>(source);
}

namespace {

// ---- Activation objects
// --------------------------------------------------------------------------

// One listed camera: its attributes (friendly name, source type, symbolic link) and, once
// activated, its media source.
class DeviceActivate final : public Attributes<IMFActivate> {
 public:
  explicit DeviceActivate(CameraRef camera) : camera_(std::move(camera)) {}

  HRESULT fill() {
    const CameraIdentity& id = camera_->identity();
    AttributeStore& s = store();
    HRESULT hr = s.SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, id.friendlyName.c_str());
    if (SUCCEEDED(hr))
      hr = s.SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                     MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (SUCCEEDED(hr))
      hr = s.SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                       id.symbolicLink.c_str());
    return hr;
  }

  // The attribute's text in task memory, as IMFAttributes defines it; a fault point
  // "IMFAttributes::GetAllocatedString" (restricted to this camera) can make it fail.
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) override {
    if (const HRESULT hr = injectedFault("IMFAttributes::GetAllocatedString", cameraName());
        FAILED(hr)) {
      if (text != nullptr) *text = nullptr;
      return hr;
    }
    return Attributes<IMFActivate>::GetAllocatedString(key, text, length);
  }

  // Creates the camera's media source at the first call and answers every later call with that
  // same source, until ShutdownObject or DetachObject. E_POINTER; E_NOINTERFACE for an riid the
  // source does not offer; MF_E_PLATFORM_NOT_INITIALIZED before MFStartup; E_OUTOFMEMORY; the
  // device's failure when it cannot stream now (busy: HRESULT_FROM_WIN32(ERROR_BUSY)); a fault
  // point "IMFActivate::ActivateObject". Thread-safe.
  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (const HRESULT hr = injectedFault("IMFActivate::ActivateObject", cameraName()); FAILED(hr))
      return hr;
    if (!mediaFoundationStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    MutexLock lock(mutex_);
    if (!object_) {
      // A busy or lost device fails here, as the host activates it.
      if (const HRESULT hr = camera_->checkAvailable(); FAILED(hr)) return hr;
      auto* source = new (std::nothrow) DeviceMediaSource(camera_);
      if (source == nullptr) return E_OUTOFMEMORY;
      object_ = ComPtr<IMFMediaSource>::attach(source);
    }
    return object_->QueryInterface(riid, ppv);
  }

  // Shuts the activated source down and lets go of it; S_OK also when nothing was activated.
  HRESULT STDMETHODCALLTYPE ShutdownObject() override {
    ComPtr<IMFMediaSource> object;
    {
      MutexLock lock(mutex_);
      object.swap(object_);
    }
    if (object) object->Shutdown();
    return S_OK;
  }

  // Lets go of the activated source without shutting it down; S_OK.
  HRESULT STDMETHODCALLTYPE DetachObject() override {
    ComPtr<IMFMediaSource> object;
    {
      MutexLock lock(mutex_);
      object.swap(object_);
    }
    return S_OK;
  }

 private:
  const WCHAR* cameraName() const { return camera_->identity().friendlyName.c_str(); }

  const CameraRef camera_;
  Mutex mutex_;
  ComPtr<IMFMediaSource> object_ ZUL_GUARDED_BY(mutex_);
};

}  // namespace
}  // namespace zul::platform

using zul::platform::injectedFault;

// MFEnumDeviceSources: the cameras listed in the media framework, in listing order, as an array
// of activation objects in task memory (the caller releases each and frees the array with
// CoTaskMemFree; no devices: a null array and a count of 0). pAttributes must hold
// MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE: the video capture type lists the cameras, the audio
// capture type lists nothing, any other value is E_INVALIDARG; a store without it gives that
// attribute's read failure. E_POINTER for a null argument; MF_E_PLATFORM_NOT_INITIALIZED before
// MFStartup; E_OUTOFMEMORY; a fault point "MFEnumDeviceSources". Thread-safe.
HRESULT MFEnumDeviceSources(IMFAttributes* pAttributes, IMFActivate*** pppSourceActivate,
                            UINT32* pcSourceActivate) {
  if (pAttributes == nullptr || pppSourceActivate == nullptr || pcSourceActivate == nullptr)
    return E_POINTER;
  *pppSourceActivate = nullptr;
  *pcSourceActivate = 0;
  if (const HRESULT hr = injectedFault("MFEnumDeviceSources"); FAILED(hr)) return hr;
  if (!zul::platform::mediaFoundationStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;

  GUID type = GUID_NULL;
  if (const HRESULT hr = pAttributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type);
      FAILED(hr))
    return hr;
  if (type == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID) return S_OK;
  if (type != MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID) return E_INVALIDARG;

  std::vector<zul::platform::CameraRef> listed;
  try {
    for (auto& camera : zul::platform::DeviceModel::instance().cameras())
      if ((camera->identity().listedIn & zul::platform::kListedInMediaFoundation) != 0)
        listed.push_back(camera);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (listed.empty()) return S_OK;

  auto** array = static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*) * listed.size()));
  if (array == nullptr) return E_OUTOFMEMORY;
  UINT32 made = 0;
  HRESULT hr = S_OK;
  for (auto& camera : listed) {
    auto* activate = new (std::nothrow) zul::platform::DeviceActivate(camera);
    if (activate == nullptr) {
      hr = E_OUTOFMEMORY;
      break;
    }
    array[made++] = activate;
    if (hr = activate->fill(); FAILED(hr)) break;
  }
  if (FAILED(hr)) {
    for (UINT32 i = 0; i < made; ++i) array[i]->Release();
    CoTaskMemFree(array);
    return hr;
  }
  *pppSourceActivate = array;
  *pcSourceActivate = made;
  return S_OK;
}
