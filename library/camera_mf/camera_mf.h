// CameraMf: frame capture through the media framework from a camera named by its friendly name.
#pragma once

#include <atomic>

#include <zulcamera/zulcamera.h>

#include "base/com_object.h"
#include "base/internal.h"
#include "camera_mf/camera_source.h"

namespace zul {

// Calls on one object are not serialised by it (a host using it from several threads serialises
// them); what it shares with the media framework's threads is guarded by its camera source's
// lock. AddRef and Release are interlocked.
class CameraMf final : public ComObject<ICameraMf, CameraMf, IID_ICameraMf> {
 public:
  CameraMf() = default;

  HRESULT Initialize(INT32 width, INT32 height, SampleCallback callback) override;
  HRESULT StartCapture(const WCHAR* friendlyName) override;
  HRESULT StopCapture() override;
  HRESULT IsSystemCamera(const WCHAR* friendlyName, BOOL* found) override;
  HRESULT MfDumpCameraInfo(INT_PTR unused) override;

 private:
  friend class ComObject<ICameraMf, CameraMf, IID_ICameraMf>;
  virtual ~CameraMf();

  // Written by a host's StartCapture and by one made inside the callback, on the media
  // framework's thread.
  std::atomic<BOOL> capturing_{FALSE};
  BOOL initialized_ = FALSE;
  ComPtr<CMFCameraSource> cameraSource_;
};

}  // namespace zul
