// CWebcamWrapper: IWebcamWrapper over the camera vendor's library CamDll.dll, loaded at run time.
#pragma once

#include <atomic>

#include <zulcamera/zulcamera.h>

#include "base/com_object.h"

namespace zul {

// Serialises every call into the vendor library through one lock per object, gates the picture
// controls and the traced privacy operations on the vendor's successful initialisation, and turns
// a library that is not loaded, or an entry point it lacks, into fixed results. Entry points are
// looked up by name, under the call lock, at the moment each operation runs; nothing is cached.
//
// Has no virtual destructor: the last Release tears the object down in place (finalRelease).
class CWebcamWrapper final : public ComObject<IWebcamWrapper, CWebcamWrapper, IID_IWebcamWrapper> {
 public:
  CWebcamWrapper();
  CWebcamWrapper(const CWebcamWrapper&) = delete;
  CWebcamWrapper& operator=(const CWebcamWrapper&) = delete;

  HRESULT Initialize(INT_PTR value) override;
  HRESULT RenderWebcam() override;
  HRESULT SetPrivacy(INT32 state) override;
  HRESULT GetPrivacyStatus(INT32* status) override;
  INT32 QueryPrivacyStatus() override;
  HRESULT SetupVideoWindow(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) override;
  BOOL IsInitialized() override;
  BOOL IsPrivacySupported() override;
  HRESULT GetContrastRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) override;
  HRESULT GetBrightnessRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) override;
  HRESULT GetSaturationRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) override;
  HRESULT GetExposureRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d, INT_PTR e) override;
  HRESULT SetContrast(INT_PTR value) override;
  HRESULT SetBrightness(INT_PTR value) override;
  HRESULT SetSaturation(INT_PTR value) override;
  HRESULT SetExposure(INT_PTR value) override;
  HRESULT GetContrastStatus(INT_PTR value) override;
  HRESULT GetBrightnessStatus(INT_PTR value) override;
  HRESULT GetSaturationStatus(INT_PTR value) override;
  HRESULT GetExposureStatus(INT_PTR value) override;
  HRESULT SetPrivacyStatus(INT32 state) override;
  void Uninitialize() override;

  // Called by ComObject::Release when the count reaches 0.
  void finalRelease();

 private:
  ~CWebcamWrapper();

  // Under the call lock: looks `name` up in the loaded library and, when found, calls it with
  // `args` and stores its result. False when nothing is loaded or the entry is missing.
  template <class Fn, class... Args>
  bool callEntry(const char* name, INT32* result, Args... args);
  // The forwarding operation: gate (when `gated`), look-up, one locked call, the entry's result.
  template <class Fn, class... Args>
  HRESULT forward(bool gated, const char* name, HRESULT missing, Args... args);

  // The flags are read and written outside the call lock, so any thread may ask IsInitialized
  // while another initialises. The handle changes only under the call lock.
  std::atomic<BOOL> interfacesOpen_{0};
  std::atomic<HMODULE> library_{nullptr};
  std::atomic<BOOL> ready_{0};
  std::atomic<BOOL> privacySupported_{0};
  // Serialises the calls into the vendor library (which need not be thread-safe); guards no field.
  CRITICAL_SECTION callLock_;
};

}  // namespace zul
