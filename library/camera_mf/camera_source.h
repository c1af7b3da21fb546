// CMFCameraSource: turns one video capture device into a stream of frames for the host's
// SampleCallback, as the asynchronous source reader's callback.
#pragma once

#include <atomic>

#include <zulcamera/zulcamera.h>

#include "base/com_object.h"
#include "base/internal.h"

namespace zul {

class CMFCameraSource final
    : public ComObject<IMFSourceReaderCallback, CMFCameraSource, IID_IMFSourceReaderCallback> {
 public:
  CMFCameraSource();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT hrStatus, DWORD dwStreamIndex, DWORD dwStreamFlags,
                                         LONGLONG llTimestamp, IMFSample* pSample) override;
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD dwStreamIndex) override;
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD dwStreamIndex, IMFMediaEvent* pEvent) override;

  HRESULT SetDevice(IMFActivate* device);

  // Set by the owner right after construction.
  void configure(INT32 width, INT32 height, SampleCallback callback);
  // The owner's stop: under the source lock, releases the reader and frees the symbolic link.
  void releaseReader();

 private:
  friend class ComObject<IMFSourceReaderCallback, CMFCameraSource, IID_IMFSourceReaderCallback>;
  virtual ~CMFCameraSource();

  void releaseReaderLocked() ZUL_REQUIRES(lock_);
  HRESULT chooseFormat() ZUL_REQUIRES(lock_);
  HRESULT requestFrame() ZUL_REQUIRES(lock_);

  // The source lock: held around SetDevice, each delivery (the host's callback runs inside it) and
  // the owner's stop. Recursive, so StopCapture may come from inside the callback.
  CRITICAL_SECTION lock_;
  ComPtr<IMFSourceReader> reader_ ZUL_GUARDED_BY(lock_);
  WCHAR* symbolicLink_ ZUL_GUARDED_BY(lock_) = nullptr;
  UINT32 symbolicLinkLength_ ZUL_GUARDED_BY(lock_) = 0;
  LONG lastStride_ ZUL_GUARDED_BY(lock_) = 0;
  // Set by configure() before the object is shared; read-only afterwards.
  INT32 requestedWidth_ = 0;
  INT32 requestedHeight_ = 0;
  SampleCallback sampleCallback_ = nullptr;
  BOOL configured_ = FALSE;
  // Changes (under the lock) whenever a reader is stored or released, so that a completion of a
  // reader that has since been released is recognised even when a new reader took its place; read
  // before the lock is taken, hence atomic.
  std::atomic<unsigned> readerGeneration_{0};
};

}  // namespace zul
