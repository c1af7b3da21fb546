// The video format table and its lookups.
#include "formats/pixel_formats.h"

#include <atomic>
#include <iterator>

#include <linux/videodev2.h>

#include <zulplatform/dshow.h>
#include <zulplatform/mf.h>

namespace zul::platform {
namespace {

using enum RowRule;
using enum ChromaPlanes;
using enum Rgb32Conversion;
using Fourccs = std::array<UINT32, 3>;

// Row builders, one per kind of layout.
// Packed RGB or packed YUV: one plane, DWORD-aligned rows.
constexpr PixelFormat packed(std::string_view name, GUID subtype, UINT32 bits, Fourccs v4l2 = {},
                             Rgb32Conversion toRgb32 = kNotConvertible) {
  return {name, subtype, v4l2, bits, kDwordAligned, kNone, toRgb32, std::nullopt};
}
// Packed RGB (and the luma-only L8) whose default image is bottom-up, as in a bitmap.
constexpr PixelFormat bitmap(std::string_view name, GUID subtype, UINT32 bits, Fourccs v4l2 = {},
                             Rgb32Conversion toRgb32 = kNotConvertible) {
  return {name, subtype, v4l2, bits, kDwordAligned, kNone, toRgb32, std::nullopt, true};
}
// Packed RGB with a DirectShow subtype of its own, bottom-up by default.
constexpr PixelFormat rgb(std::string_view name, GUID subtype, UINT32 bits, GUID directShow,
                          Fourccs v4l2 = {}, Rgb32Conversion toRgb32 = kNotConvertible) {
  return {name, subtype, v4l2, bits, kDwordAligned, kNone, toRgb32, directShow, true};
}
// Planar YUV: `bits` per pixel of the luma plane, rows in whole bytes.
constexpr PixelFormat planar(std::string_view name, GUID subtype, UINT32 bits, ChromaPlanes chroma,
                             Fourccs v4l2 = {}, Rgb32Conversion toRgb32 = kNotConvertible) {
  return {name, subtype, v4l2, bits, kExact, chroma, toRgb32, std::nullopt};
}
constexpr PixelFormat compressed(std::string_view name, GUID subtype, Fourccs v4l2 = {},
                                 Rgb32Conversion toRgb32 = kNotConvertible) {
  return {name, subtype, v4l2, 0, kCompressed, kNone, toRgb32, std::nullopt};
}

// V4L2 fourccs are mapped only where the kernel's documented memory layout is the subtype's:
//   RGB32  B, G, R, X bytes: V4L2's XBGR32 ('XR24') and the older BGR32 ('BGR4').
//   ARGB32 B, G, R, A bytes: ABGR32 ('AR24').
//   RGB24  B, G, R bytes: BGR24 ('BGR3'). V4L2's RGB24 ('RGB3') is R, G, B: no subtype has it.
//   RGB565 a little-endian word, red in bits 15-11, green 10-5, blue 4-0: RGB565 ('RGBP').
//   RGB555 a little-endian word, bit 15 unused, red 14-10, green 9-5, blue 4-0: XRGB555 ('XR15'),
//          and ARGB555 ('AR15') and the older RGB555 ('RGBO'), whose bit 15 is alpha and which
//          RGB555 ignores. The big-endian variants ('RGBR', 'RGBQ') are not mapped.
//   AYUV   V, U, Y, A bytes: VUYA32 ('VUYA'). V4L2's AYUV32 is A, Y, U, V and is not mapped.
//   L8     one byte of luma: GREY. L16: a little-endian 16-bit luma word: Y16 ('Y16 ').
//   YUY2, UYVY, YVYU, NV12, NV21: the same names. I420: YUV420 ('YU12'); YV12: YVU420 ('YV12').
//   MJPG: MJPEG and JPEG. H264: H264 (a byte stream with start codes).
constexpr PixelFormat kPixelFormats[] = {
    bitmap("RGB8", MFVideoFormat_RGB8, 8),
    rgb("RGB555", MFVideoFormat_RGB555, 16, MEDIASUBTYPE_RGB555,
        {V4L2_PIX_FMT_XRGB555, V4L2_PIX_FMT_ARGB555, V4L2_PIX_FMT_RGB555}),
    rgb("RGB565", MFVideoFormat_RGB565, 16, MEDIASUBTYPE_RGB565, {V4L2_PIX_FMT_RGB565}),
    rgb("RGB32", MFVideoFormat_RGB32, 32, MEDIASUBTYPE_RGB32,
        {V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_BGR32}, kRgb32),
    rgb("RGB24", MFVideoFormat_RGB24, 24, MEDIASUBTYPE_RGB24, {V4L2_PIX_FMT_BGR24}, kRgb24),
    bitmap("ARGB32", MFVideoFormat_ARGB32, 32, {V4L2_PIX_FMT_ABGR32}, kRgb32),
    packed("AI44", MFVideoFormat_AI44, 8),
    packed("AYUV", MFVideoFormat_AYUV, 32, {V4L2_PIX_FMT_VUYA32}),
    planar("I420", MFVideoFormat_I420, 8, kSeparate420, {V4L2_PIX_FMT_YUV420}, kI420),
    planar("IYUV", MFVideoFormat_IYUV, 8, kSeparate420, {}, kI420),
    planar("NV11", MFVideoFormat_NV11, 8, kInterleaved411),
    planar("NV12", MFVideoFormat_NV12, 8, kInterleaved420, {V4L2_PIX_FMT_NV12}, kNv12),
    packed("UYVY", MFVideoFormat_UYVY, 16, {V4L2_PIX_FMT_UYVY}, kUyvy),
    packed("Y41P", MFVideoFormat_Y41P, 12),
    packed("Y41T", MFVideoFormat_Y41T, 12),
    packed("Y42T", MFVideoFormat_Y42T, 16),
    packed("YUY2", MFVideoFormat_YUY2, 16, {V4L2_PIX_FMT_YUYV}, kYuy2),
    planar("YV12", MFVideoFormat_YV12, 8, kSeparate420, {V4L2_PIX_FMT_YVU420}, kYv12),
    planar("P010", MFVideoFormat_P010, 16, kInterleaved420),
    planar("P016", MFVideoFormat_P016, 16, kInterleaved420),
    planar("P210", MFVideoFormat_P210, 16, kInterleaved422),
    planar("P216", MFVideoFormat_P216, 16, kInterleaved422),
    // v210 packs 6 pixels into 16 bytes and aligns each row to 128 bytes (48 pixels).
    {"v210", MFVideoFormat_v210, {}, 0, kV210, kNone, kNotConvertible, std::nullopt},
    packed("v216", MFVideoFormat_v216, 32),
    packed("v410", MFVideoFormat_v410, 32),
    packed("Y210", MFVideoFormat_Y210, 32),
    packed("Y216", MFVideoFormat_Y216, 32),
    packed("Y410", MFVideoFormat_Y410, 32),
    packed("Y416", MFVideoFormat_Y416, 64),
    compressed("DV25", MFVideoFormat_DV25),
    compressed("DV50", MFVideoFormat_DV50),
    compressed("DVC", MFVideoFormat_DVC),
    compressed("DVH1", MFVideoFormat_DVH1),
    compressed("DVHD", MFVideoFormat_DVHD),
    compressed("DVSD", MFVideoFormat_DVSD),
    compressed("DVSL", MFVideoFormat_DVSL),
    compressed("H264", MFVideoFormat_H264, {V4L2_PIX_FMT_H264}),
    compressed("M4S2", MFVideoFormat_M4S2),
    compressed("MJPG", MFVideoFormat_MJPG, {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG}, kJpeg),
    compressed("MP43", MFVideoFormat_MP43),
    compressed("MP4S", MFVideoFormat_MP4S),
    compressed("MP4V", MFVideoFormat_MP4V),
    compressed("MPEG2", MFVideoFormat_MPEG2),
    compressed("MPG1", MFVideoFormat_MPG1),
    compressed("MSS1", MFVideoFormat_MSS1),
    compressed("MSS2", MFVideoFormat_MSS2),
    compressed("WMV1", MFVideoFormat_WMV1),
    compressed("WMV2", MFVideoFormat_WMV2),
    compressed("WMV3", MFVideoFormat_WMV3),
    compressed("WVC1", MFVideoFormat_WVC1),
    // Further published formats a driver may offer.
    planar("NV21", MFVideoFormat_NV21, 8, kInterleaved420, {V4L2_PIX_FMT_NV21}),
    packed("YVYU", MFVideoFormat_YVYU, 16, {V4L2_PIX_FMT_YVYU}),
    bitmap("L8", MFVideoFormat_L8, 8, {V4L2_PIX_FMT_GREY}),
    packed("L16", MFVideoFormat_L16, 16, {V4L2_PIX_FMT_Y16}),
    packed("D16", MFVideoFormat_D16, 16),
    bitmap("A2R10G10B10", MFVideoFormat_A2R10G10B10, 32),
    bitmap("A16B16G16R16F", MFVideoFormat_A16B16G16R16F, 64),
};

// Lookups by name, subtype and fourcc must be unambiguous.
constexpr bool unique() {
  const auto count = std::size(kPixelFormats);
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      const PixelFormat &a = kPixelFormats[i], &b = kPixelFormats[j];
      if (a.name == b.name || a.subtype == b.subtype) return false;
      for (const UINT32 x : a.v4l2)
        for (const UINT32 y : b.v4l2)
          if (x != 0 && x == y) return false;
    }
  }
  return true;
}
static_assert(unique(), "two rows share a name, a subtype or a V4L2 fourcc");

// Rows of packed RGB and packed YUV are DWORD-aligned, as in a device-independent bitmap.
constexpr UINT64 dwordAligned(UINT64 bytes) { return (bytes + 3) & ~UINT64{3}; }

}  // namespace

int PixelFormatLayout::planes() const {
  switch (chroma) {
    case kNone:
      return 1;
    case kSeparate420:
      return 3;
    case kInterleaved420:
    case kInterleaved422:
    case kInterleaved411:
      return 2;
  }
  return 1;
}

UINT64 PixelFormatLayout::imageSize(UINT64 stride, UINT32 height) const {
  const UINT64 rows = height;
  const UINT64 halfRows = (rows + 1) / 2;
  const UINT64 luma = stride * rows;
  switch (chroma) {
    case kNone:
      return luma;
    case kInterleaved420:
      return luma + stride * halfRows;
    case kSeparate420:
      return luma + 2 * ((stride + 1) / 2) * halfRows;
    case kInterleaved422:
      return luma + stride * rows;
    case kInterleaved411:
      return luma + ((stride + 1) / 2) * rows;
  }
  return luma;
}

std::optional<PixelFormatLayout> PixelFormat::layout(DWORD width) const {
  UINT64 stride = 0;
  switch (rows) {
    case kDwordAligned:
      stride = dwordAligned((UINT64{width} * bitsPerPixel + 7) / 8);
      break;
    case kExact:
      stride = (UINT64{width} * bitsPerPixel + 7) / 8;
      break;
    case kV210:
      stride = (UINT64{width} + 47) / 48 * 128;
      break;
    case kCompressed:
      return std::nullopt;
  }
  // A stride must fit a LONG; wider images have none.
  if (stride > 0x7FFFFFFF) return std::nullopt;
  return PixelFormatLayout{static_cast<LONG>(stride), chroma};
}

std::span<const PixelFormat> pixelFormats() { return kPixelFormats; }

const PixelFormat* formatBySubtype(const GUID& subtype) {
  // A stream asks for its own format with every frame: the last row found is tried first.
  static std::atomic<const PixelFormat*> last{&kPixelFormats[0]};
  const PixelFormat* seen = last.load(std::memory_order_relaxed);
  if (seen->subtype == subtype) return seen;
  for (const PixelFormat& f : kPixelFormats)
    if (f.subtype == subtype) {
      last.store(&f, std::memory_order_relaxed);
      return &f;
    }
  return nullptr;
}

const PixelFormat* formatByName(std::string_view name) {
  for (const PixelFormat& f : kPixelFormats)
    if (f.name == name) return &f;
  return nullptr;
}

const PixelFormat* formatByV4l2(UINT32 fourcc) {
  if (fourcc == 0) return nullptr;
  for (const PixelFormat& f : kPixelFormats)
    for (const UINT32 code : f.v4l2)
      if (code == fourcc) return &f;
  return nullptr;
}

const PixelFormat* formatByCode(DWORD code) { return formatBySubtype(MFVideoFormatFromCode(code)); }

bool hasFormatCode(const GUID& subtype) { return MFVideoFormatFromCode(subtype.Data1) == subtype; }

std::optional<PixelFormatLayout> pixelFormatLayout(DWORD format, DWORD width) {
  const PixelFormat* f = formatByCode(format);
  if (f == nullptr) return std::nullopt;
  return f->layout(width);
}

EvenSides evenSidesOf(const GUID& subtype) {
  // Packed 4:2:2: two pixels in one group of Y, U, Y, V (in some order and width).
  static constexpr std::string_view kPacked422[] = {"YUY2", "UYVY", "YVYU", "Y42T",
                                                    "Y210", "Y216", "v216"};
  const PixelFormat* format = formatBySubtype(subtype);
  if (format == nullptr) return {};
  switch (format->chroma) {
    case kInterleaved420:
    case kSeparate420:
      return {true, true};
    case kInterleaved422:
      return {true, false};
    default:
      break;
  }
  for (std::string_view name : kPacked422)
    if (format->name == name) return {true, false};
  return {};
}

bool canConvertToRgb32(const GUID& subtype) {
  const PixelFormat* f = formatBySubtype(subtype);
  return f != nullptr && f->toRgb32 != kNotConvertible;
}

bool isCompressedSubtype(const GUID& subtype) {
  const PixelFormat* f = formatBySubtype(subtype);
  return f != nullptr && f->compressed();
}

}  // namespace zul::platform
