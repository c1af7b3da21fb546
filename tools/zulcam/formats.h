// A camera's native formats as a host reads them: through the platform's source reader.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zulplatform/mf.h>
#include <zulplatform/mf_capture.h>

namespace zulcam {

struct NativeFormatInfo {
  GUID subtype = GUID_NULL;
  std::optional<UINT32> width, height;
  std::optional<UINT32> fpsNumerator, fpsDenominator;
  std::optional<UINT32> parNumerator, parDenominator;
  std::optional<LONG> stride;  // MF_MT_DEFAULT_STRIDE, else what GetDefaultImageStride computes
};

// "YUY2", "MJPG", "RGB32", ... (the platform's format table) or the GUID's text form.
std::string subtypeName(const GUID& subtype);

// Activates the media framework's video capture device `device` (as its listing gave it) and
// lists its native media types, in the device's order; with `last`, up to the first type for
// which it is true (a camera may list hundreds, read as far as asked). Shuts the source down
// after, so the device activates afresh. The media framework must be started.
HRESULT readNativeFormats(IMFActivate* device, std::vector<NativeFormatInfo>* formats,
                          bool (*last)(const NativeFormatInfo&) = nullptr);

// GetDefaultImageStride of a video type of `subtype` at the size.
HRESULT defaultStrideOf(const GUID& subtype, UINT32 width, UINT32 height, LONG* stride);

// Whether a failure says that another program is using the camera.
bool isInUse(HRESULT hr);

// The camera's native formats: through the source reader (readNativeFormats), or, when the camera
// is in use by another program (its activation refused), as its DirectShow filter lists them
// (*inUse then tells so). On failure *what names the call.
struct CameraEntry;
HRESULT readCameraFormats(const CameraEntry& entry, std::vector<NativeFormatInfo>* formats,
                          bool (*last)(const NativeFormatInfo&), bool* inUse, std::string* what);

// The native formats as the camera's DirectShow capture filter lists them (IAMStreamConfig),
// which a camera in use by another program still answers; frame rates are as near as a frame
// interval in 100-ns units tells, and strides are not given. On failure *what names the call
// (ds_devices.cpp). COM must be initialised.
HRESULT readStreamCapsFormats(const CameraEntry& entry, std::vector<NativeFormatInfo>* formats,
                              std::string* what);

}  // namespace zulcam
