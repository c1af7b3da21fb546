// Minimum strides and image sizes of the uncompressed video formats.
#include "mf/pixel_formats.h"

#include <zulplatform/mf.h>

namespace zul::platform {
namespace {

// Rows of packed RGB and packed YUV are DWORD-aligned, as in a device-independent bitmap.
constexpr UINT64 dwordAligned(UINT64 bytes) { return (bytes + 3) & ~UINT64{3}; }

enum class RowRule { kDwordAligned, kExact, kV210 };

struct FormatRow {
  DWORD code;
  UINT32 bitsPerPixel;  // of the first plane
  RowRule rule;
  ChromaPlanes chroma;
};

constexpr DWORD fourcc(const char (&c)[5]) { return MakeFourCC(c[0], c[1], c[2], c[3]); }

constexpr FormatRow kFormats[] = {
    // Packed RGB and the other Direct3D formats used as subtypes.
    {D3DFMT_P8, 8, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_L8, 8, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_X1R5G5B5, 16, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_R5G6B5, 16, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_L16, 16, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_D16, 16, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_R8G8B8, 24, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_X8R8G8B8, 32, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_A8R8G8B8, 32, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_A2B10G10R10, 32, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {D3DFMT_A16B16G16R16F, 64, RowRule::kDwordAligned, ChromaPlanes::kNone},
    // Packed YUV.
    {fourcc("AI44"), 8, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("AYUV"), 32, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("YUY2"), 16, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("YVYU"), 16, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("UYVY"), 16, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("Y42T"), 16, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("Y41P"), 12, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("Y41T"), 12, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("Y210"), 32, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("Y216"), 32, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("v216"), 32, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("v410"), 32, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("Y410"), 32, RowRule::kDwordAligned, ChromaPlanes::kNone},
    {fourcc("Y416"), 64, RowRule::kDwordAligned, ChromaPlanes::kNone},
    // v210 packs 6 pixels into 16 bytes and aligns each row to 128 bytes (48 pixels).
    {fourcc("v210"), 0, RowRule::kV210, ChromaPlanes::kNone},
    // Planar YUV: the stride is the luma plane's.
    {fourcc("NV12"), 8, RowRule::kExact, ChromaPlanes::kInterleaved420},
    {fourcc("NV21"), 8, RowRule::kExact, ChromaPlanes::kInterleaved420},
    {fourcc("I420"), 8, RowRule::kExact, ChromaPlanes::kSeparate420},
    {fourcc("IYUV"), 8, RowRule::kExact, ChromaPlanes::kSeparate420},
    {fourcc("YV12"), 8, RowRule::kExact, ChromaPlanes::kSeparate420},
    {fourcc("NV11"), 8, RowRule::kExact, ChromaPlanes::kInterleaved411},
    {fourcc("P010"), 16, RowRule::kExact, ChromaPlanes::kInterleaved420},
    {fourcc("P016"), 16, RowRule::kExact, ChromaPlanes::kInterleaved420},
    {fourcc("P210"), 16, RowRule::kExact, ChromaPlanes::kInterleaved422},
    {fourcc("P216"), 16, RowRule::kExact, ChromaPlanes::kInterleaved422},
};

}  // namespace

UINT64 PixelFormatLayout::imageSize(UINT64 stride, UINT32 height) const {
  const UINT64 rows = height;
  const UINT64 halfRows = (rows + 1) / 2;
  const UINT64 luma = stride * rows;
  switch (chroma) {
    case ChromaPlanes::kNone:
      return luma;
    case ChromaPlanes::kInterleaved420:
      return luma + stride * halfRows;
    case ChromaPlanes::kSeparate420:
      return luma + 2 * ((stride + 1) / 2) * halfRows;
    case ChromaPlanes::kInterleaved422:
      return luma + stride * rows;
    case ChromaPlanes::kInterleaved411:
      return luma + ((stride + 1) / 2) * rows;
  }
  return luma;
}

std::optional<PixelFormatLayout> pixelFormatLayout(DWORD format, DWORD width) {
  for (const FormatRow& row : kFormats) {
    if (row.code != format) continue;
    UINT64 stride = 0;
    switch (row.rule) {
      case RowRule::kDwordAligned:
        stride = dwordAligned((UINT64{width} * row.bitsPerPixel + 7) / 8);
        break;
      case RowRule::kExact:
        stride = (UINT64{width} * row.bitsPerPixel + 7) / 8;
        break;
      case RowRule::kV210:
        stride = (UINT64{width} + 47) / 48 * 128;
        break;
    }
    // A stride must fit a LONG; wider images have none.
    if (stride > 0x7FFFFFFF) return std::nullopt;
    return PixelFormatLayout{static_cast<LONG>(stride), row.chroma};
  }
  return std::nullopt;
}

}  // namespace zul::platform
