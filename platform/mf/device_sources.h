// Video capture device sources: the activation objects MFEnumDeviceSources lists and the media
// source each of them activates.
#pragma once

#include <memory>
#include <vector>

#include <zulplatform/mf_capture.h>

#include "devices/device_model.h"
#include "internal.h"
#include "objects/object.h"
#include "sync/mutex.h"

namespace zul::platform {

// Told when the media source it reads from is shut down.
class SourceShutdownListener {
 public:
  virtual void sourceShutDown() = 0;

 protected:
  ~SourceShutdownListener() = default;
};

// The media source of one camera. It queues no events and has no presentation descriptor (the
// source reader drives the camera directly); Shutdown ends it for good.
class DeviceMediaSource final : public Object<IMFMediaSource> {
 public:
  explicit DeviceMediaSource(CameraRef camera) : camera_(std::move(camera)) {}

  HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                          IUnknown* punkState) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                       HRESULT hrStatus, const PROPVARIANT* pvValue) override;
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) override;
  HRESULT STDMETHODCALLTYPE
  CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor) override;
  HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* pPresentationDescriptor,
                                  const GUID* pguidTimeFormat,
                                  const PROPVARIANT* pvarStartPosition) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;

  const CameraRef& camera() const { return camera_; }
  bool isShutDown() const;
  // Registers a reader to be told of Shutdown. MF_E_SHUTDOWN when the source is already shut
  // down; E_OUTOFMEMORY.
  HRESULT addListener(std::weak_ptr<SourceShutdownListener> listener);

 private:
  const CameraRef camera_;
  // Released before listeners are told, so a reader may take its own lock in sourceShutDown.
  mutable Mutex mutex_;
  bool shutDown_ ZUL_GUARDED_BY(mutex_) = false;
  std::vector<std::weak_ptr<SourceShutdownListener>> listeners_ ZUL_GUARDED_BY(mutex_);
};

// The platform's own media source behind an interface pointer, or null for a foreign one.
DeviceMediaSource* deviceMediaSourceOf(IMFMediaSource* source);

}  // namespace zul::platform
