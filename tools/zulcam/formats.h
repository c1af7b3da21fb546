// A camera's native formats as a host reads them: through the platform's source reader.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zulplatform/mf.h>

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

// Opens the media framework's video capture device at `deviceIndex` of its listing and lists its
// native media types, in the device's order; with `last`, up to the first type for which it is
// true (a camera may list hundreds). The media framework must be started.
HRESULT readNativeFormats(UINT32 deviceIndex, std::vector<NativeFormatInfo>* formats,
                          bool (*last)(const NativeFormatInfo&) = nullptr);

}  // namespace zulcam
