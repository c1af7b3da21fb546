// The uncompressed video formats the media framework knows: minimum stride and image size.
#pragma once

#include <optional>

#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

// Where an image's chroma lives relative to its first plane.
enum class ChromaPlanes {
  kNone,            // one plane (packed RGB, packed YUV)
  kInterleaved420,  // one UV plane at the luma stride, half the rows (NV12, NV21, P010, P016)
  kSeparate420,     // U and V planes at half the stride, half the rows (I420, IYUV, YV12)
  kInterleaved422,  // one UV plane at the luma stride, all rows (P210, P216)
  kInterleaved411,  // one UV plane at half the stride, all rows (NV11)
};

struct PixelFormatLayout {
  LONG minimumStride = 0;  // bytes of the first plane's row, as the format's rows are aligned
  ChromaPlanes chroma = ChromaPlanes::kNone;

  bool singlePlane() const { return chroma == ChromaPlanes::kNone; }
  // Bytes of the whole image when the first plane's rows are `stride` bytes apart.
  UINT64 imageSize(UINT64 stride, UINT32 height) const;
};

// The layout of `format` (a FOURCC code or Direct3D format number: the first field of a video
// subtype GUID) at `width` pixels, or nothing when the format is compressed or unknown.
std::optional<PixelFormatLayout> pixelFormatLayout(DWORD format, DWORD width);

}  // namespace zul::platform
