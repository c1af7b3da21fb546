// The video formats the platform knows, in one table: per format its media subtype and name, the
// V4L2 fourccs that carry it, its memory layout, whether it is compressed and how it converts to
// RGB32. Every service and back end reads formats from here.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

// How the rows of a format's first plane are sized.
enum class RowRule {
  kDwordAligned,  // bits per pixel x width, rounded up to a DWORD (packed RGB and packed YUV)
  kExact,         // bits per pixel x width, in whole bytes (planar YUV: the luma plane)
  kV210,          // 6 pixels in 16 bytes, rows in whole 128-byte groups of 48 pixels
  kCompressed,    // no rows: a byte stream
};

// Where an image's chroma lives relative to its first plane.
enum class ChromaPlanes {
  kNone,            // one plane (packed RGB, packed YUV)
  kInterleaved420,  // one UV plane at the luma stride, half the rows (NV12, NV21, P010, P016)
  kSeparate420,     // U and V planes at half the stride, half the rows (I420, IYUV, YV12)
  kInterleaved422,  // one UV plane at the luma stride, all rows (P210, P216)
  kInterleaved411,  // one UV plane at half the stride, all rows (NV11)
};

// Which conversion makes RGB32 of the format.
enum class Rgb32Conversion {
  kNotConvertible,
  kYuy2,
  kUyvy,
  kNv12,
  kI420,
  kYv12,
  kRgb24,
  kRgb32,  // RGB32 and ARGB32: a copy
  kJpeg,
};

// An uncompressed format's layout at one width.
struct PixelFormatLayout {
  LONG minimumStride = 0;  // bytes of the first plane's row, as the format's rows are aligned
  ChromaPlanes chroma = ChromaPlanes::kNone;

  bool singlePlane() const { return chroma == ChromaPlanes::kNone; }
  int planes() const;
  // Bytes of the whole image when the first plane's rows are `stride` bytes apart.
  UINT64 imageSize(UINT64 stride, UINT32 height) const;
};

struct PixelFormat {
  std::string_view name;  // the subtype's published name without "MFVideoFormat_"
  GUID subtype;
  std::array<UINT32, 3> v4l2;  // V4L2 fourccs whose memory layout is this format's; 0: none
  UINT32 bitsPerPixel;         // of the first plane; 0 where the rule needs none
  RowRule rows;
  ChromaPlanes chroma;
  Rgb32Conversion toRgb32;
  // The DirectShow subtype when it is not the media subtype itself: the RGB formats, whose
  // bitmaps are then BI_RGB.
  std::optional<GUID> directShowRgb;
  // Whether the format's default image is bottom-up, as a device-independent bitmap's is: its
  // default stride (MFGetStrideForBitmapInfoHeader) is then negative.
  bool bottomUp = false;

  constexpr bool compressed() const { return rows == RowRule::kCompressed; }
  constexpr GUID directShowSubtype() const { return directShowRgb.value_or(subtype); }
  // The layout at `width` pixels; nothing for a compressed format or a stride past a LONG.
  std::optional<PixelFormatLayout> layout(DWORD width) const;
};

// Every row, in the published order of the subtype names.
std::span<const PixelFormat> pixelFormats();

// Lookups; null when no row has it.
const PixelFormat* formatBySubtype(const GUID& subtype);
const PixelFormat* formatByName(std::string_view name);
const PixelFormat* formatByV4l2(UINT32 fourcc);
// By a format code: a FOURCC or Direct3D format number, the first field of a subtype of the form
// {XXXXXXXX-0000-0010-8000-00AA00389B71}.
const PixelFormat* formatByCode(DWORD code);

// Whether `subtype` has the form {XXXXXXXX-0000-0010-8000-00AA00389B71}: a format code first.
bool hasFormatCode(const GUID& subtype);

// The layout of the format with code `format` at `width` pixels, or nothing when the format is
// compressed or unknown.
std::optional<PixelFormatLayout> pixelFormatLayout(DWORD format, DWORD width);

// The sides a frame of `subtype` needs even: the width where pairs of pixels share their chroma
// (packed 4:2:2, and 4:2:0 and 4:2:2 planes), the height where pairs of rows do (4:2:0). Other and
// unknown formats: neither.
struct EvenSides {
  bool width = false;
  bool height = false;
};
EvenSides evenSidesOf(const GUID& subtype);

// Whether frames of `subtype` can be converted to RGB32, and whether it is compressed (a byte
// stream without rows: MJPG, H264, DV, the MPEG and Windows Media formats). Unknown: false.
bool canConvertToRgb32(const GUID& subtype);
bool isCompressedSubtype(const GUID& subtype);

}  // namespace zul::platform
