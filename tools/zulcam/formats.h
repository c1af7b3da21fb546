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

}  // namespace zulcam
