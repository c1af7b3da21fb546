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

// "YUY2", "MJPG", "RGB32", ... or the GUID's text form for a subtype outside the table.
std::string subtypeName(const GUID& subtype);

// Opens the media framework's video capture device named `name` (the first one, names compared
// without regard to letter case) and lists its native media types. *found tells whether a device
// has the name. The media framework must be started.
HRESULT readNativeFormats(const std::u16string& name, std::vector<NativeFormatInfo>* formats,
                          bool* found);

}  // namespace zulcam
