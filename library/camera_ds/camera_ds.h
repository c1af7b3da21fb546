// CameraDs: one camera through DirectShow, named by its friendly name (ICameraDs).
#pragma once

#include <zulcamera/zulcamera.h>

#include "base/com_object.h"
#include "base/internal.h"

namespace zul {

inline constexpr char kCameraDsTraceSource[] = "libzulcamerads";

class CameraDs final : public ComObject<ICameraDs, CameraDs, IID_ICameraDs> {
 public:
  CameraDs();
  ~CameraDs();
  CameraDs(const CameraDs&) = delete;
  CameraDs& operator=(const CameraDs&) = delete;

  // Traces the deletion, then destroys the object (Release at count 0).
  void finalRelease();

  HRESULT Initialize(const WCHAR* friendlyName) override;
  HRESULT IsSystemCamera(const WCHAR* friendlyName, BOOL* found, WCHAR* devicePath,
                         UINT32 capacity) override;
  HRESULT SetPrivacy(LONG value) override;
  HRESULT GetPrivacy(LONG* value, LONG* flags) override;
  HRESULT SetBrightness(LONG value) override;
  HRESULT GetBrightness(LONG* value, LONG* flags) override;
  HRESULT SetContrast(LONG value) override;
  HRESULT GetContrast(LONG* value, LONG* flags) override;
  HRESULT SetSaturation(LONG value) override;
  HRESULT GetSaturation(LONG* value, LONG* flags) override;
  HRESULT SetExposure(LONG value) override;
  HRESULT GetExposure(LONG* value, LONG* flags) override;
  HRESULT SetFlash(LONG mode) override;
  HRESULT GetFlash(LONG* mode, LONG* flags) override;
  HRESULT GetBrightnessRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                             LONG* capsFlags) override;
  HRESULT GetContrastRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                           LONG* capsFlags) override;
  HRESULT GetSaturationRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                             LONG* capsFlags) override;
  HRESULT GetExposureRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                           LONG* capsFlags) override;
  HRESULT GetDeviceManufacturer(const WCHAR* friendlyName, WCHAR* manufacturer,
                                UINT32 capacity) override;
  HRESULT ProbeCaptureFormats(const WCHAR* friendlyName) override;
  HRESULT LaunchPropertiesFrame() override;
  HRESULT Uninitialize() override;

 private:
  // Binds the named device's filter and its control interfaces. *matched tells whether the device
  // search found the device (so that the fields may have changed).
  HRESULT BindCaptureDevice(const WCHAR* friendlyName, bool* matched);
  HRESULT initializeSteps(const WCHAR* friendlyName);
  HRESULT ReadDeviceStringProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD property,
                                   WCHAR* buffer);
  bool bound() const { return initialized_ != FALSE; }

  // Fields in the order of the object's definition; each interface field owns one reference.
  ComPtr<IBaseFilter> deviceFilter_;
  ComPtr<IGraphBuilder> filterGraph_;
  ComPtr<ICaptureGraphBuilder2> captureGraphBuilder_;
  ComPtr<IAMCameraControl> cameraControl_;
  ComPtr<IAMVideoProcAmp> videoProcAmp_;
  ComPtr<IMediaControl> mediaControl_;
  ComPtr<IAMStreamConfig> streamConfig_;
  ComPtr<IKsControl> ksControl_;
  BOOL initialized_ = FALSE;
};

}  // namespace zul
