// Test-pattern rendering: colour bars or a solid colour in every layout a virtual camera offers.
#include "devices/virtual/test_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include <zulplatform/mf.h>

#include "formats/pixel_formats.h"
#include "libraries/codec_libraries.h"

namespace zul::platform {
namespace {

// Quality and chroma subsampling of a typical UVC camera's MJPG stream.
constexpr int kJpegQuality = 90;
constexpr int kJpegSubsampling = TJSAMP_422;

enum class Layout {
  Rgb32,   // B, G, R, X (X = 0xFF)
  Argb32,  // B, G, R, A (A = 0xFF)
  Rgb24,   // B, G, R
  Rgb555,  // 16-bit little-endian X1R5G5B5
  Rgb565,  // 16-bit little-endian R5G6B5
  Yuy2,    // Y0 U Y1 V
  Uyvy,    // U Y0 V Y1
  Yvyu,    // Y0 V Y1 U
  Ayuv,    // V, U, Y, A per pixel
  Nv12,    // Y plane, then interleaved U V at half width and height
  Nv21,    // Y plane, then interleaved V U
  I420,    // Y plane, U plane, V plane (chroma stride half the luma stride)
  Yv12,    // Y plane, V plane, U plane
  Mjpg,
};

// The renderer's layout of each subtype it renders; strides and sizes come from the format table.
struct LayoutInfo {
  GUID subtype;
  Layout layout;
};

constexpr LayoutInfo kLayouts[] = {
    {MFVideoFormat_RGB32, Layout::Rgb32},   {MFVideoFormat_ARGB32, Layout::Argb32},
    {MFVideoFormat_RGB24, Layout::Rgb24},   {MFVideoFormat_RGB555, Layout::Rgb555},
    {MFVideoFormat_RGB565, Layout::Rgb565}, {MFVideoFormat_YUY2, Layout::Yuy2},
    {MFVideoFormat_UYVY, Layout::Uyvy},     {MFVideoFormat_YVYU, Layout::Yvyu},
    {MFVideoFormat_AYUV, Layout::Ayuv},     {MFVideoFormat_NV12, Layout::Nv12},
    {MFVideoFormat_NV21, Layout::Nv21},     {MFVideoFormat_I420, Layout::I420},
    {MFVideoFormat_IYUV, Layout::I420},     {MFVideoFormat_YV12, Layout::Yv12},
    {MFVideoFormat_MJPG, Layout::Mjpg},
};

bool isRgb(Layout l) {
  return l == Layout::Rgb32 || l == Layout::Argb32 || l == Layout::Rgb24 || l == Layout::Rgb555 ||
         l == Layout::Rgb565;
}
bool isPacked422(Layout l) { return l == Layout::Yuy2 || l == Layout::Uyvy || l == Layout::Yvyu; }
bool is420(Layout l) {
  return l == Layout::Nv12 || l == Layout::Nv21 || l == Layout::I420 || l == Layout::Yv12;
}

struct Rgb {
  BYTE r, g, b;
};

// The eight bars of the 75% pattern, left to right.
constexpr BYTE k75 = 191;  // 75% of 255
constexpr Rgb kBars[8] = {
    {k75, k75, k75}, {k75, k75, 0}, {0, k75, k75}, {0, k75, 0},
    {k75, 0, k75},   {k75, 0, 0},   {0, 0, k75},   {0, 0, 0},
};

// A colour as the picture adjustment changes it (the neutral one leaves it exact).
Rgb adjusted(Rgb c, const PictureAdjustment& adjust) {
  if (adjust.neutral()) return c;
  const double grey = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  const auto channel = [&](BYTE v) {
    const double saturated = grey + (v - grey) * adjust.saturation;
    return static_cast<BYTE>(
        std::clamp(std::lround(saturated * adjust.contrast + adjust.brightness), 0L, 255L));
  };
  return {channel(c.r), channel(c.g), channel(c.b)};
}

// The colour of every column (all rows of a pattern are equal).
std::vector<Rgb> patternRow(const Pattern& pattern, UINT32 width) {
  std::vector<Rgb> row(width);
  Rgb colours[8];
  for (int i = 0; i < 8; ++i) colours[i] = adjusted(kBars[i], pattern.adjust);
  const Rgb solid = adjusted({pattern.red, pattern.green, pattern.blue}, pattern.adjust);
  for (UINT32 x = 0; x < width; ++x)
    row[x] = pattern.bars ? colours[static_cast<std::uint64_t>(x) * 8 / width] : solid;
  return row;
}

BYTE average(BYTE a, BYTE b) { return static_cast<BYTE>((a + b + 1) / 2); }

void put16(BYTE* p, unsigned value) {
  p[0] = static_cast<BYTE>(value & 0xFF);
  p[1] = static_cast<BYTE>(value >> 8);
}

// Writes one row of a packed layout.
void packRow(Layout layout, const std::vector<Rgb>& rgb, const std::vector<YCbCr>& yuv, BYTE* out) {
  const size_t width = rgb.size();
  for (size_t x = 0; x < width; ++x) {
    const Rgb& c = rgb[x];
    switch (layout) {
      case Layout::Rgb32:
      case Layout::Argb32:
        out[4 * x] = c.b;
        out[4 * x + 1] = c.g;
        out[4 * x + 2] = c.r;
        out[4 * x + 3] = 0xFF;
        break;
      case Layout::Rgb24:
        out[3 * x] = c.b;
        out[3 * x + 1] = c.g;
        out[3 * x + 2] = c.r;
        break;
      case Layout::Rgb555:
        put16(out + 2 * x, ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
        break;
      case Layout::Rgb565:
        put16(out + 2 * x, ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
        break;
      case Layout::Ayuv:
        out[4 * x] = yuv[x].cr;
        out[4 * x + 1] = yuv[x].cb;
        out[4 * x + 2] = yuv[x].y;
        out[4 * x + 3] = 0xFF;
        break;
      default:
        break;
    }
  }
  if (isPacked422(layout)) {
    for (size_t x = 0; x + 1 < width; x += 2) {
      const BYTE y0 = yuv[x].y, y1 = yuv[x + 1].y;
      const BYTE u = average(yuv[x].cb, yuv[x + 1].cb), v = average(yuv[x].cr, yuv[x + 1].cr);
      BYTE* p = out + 2 * x;
      if (layout == Layout::Yuy2) {
        p[0] = y0, p[1] = u, p[2] = y1, p[3] = v;
      } else if (layout == Layout::Uyvy) {
        p[0] = u, p[1] = y0, p[2] = v, p[3] = y1;
      } else {
        p[0] = y0, p[1] = v, p[2] = y1, p[3] = u;
      }
    }
  }
}

HRESULT renderJpeg(const std::vector<Rgb>& row, UINT32 width, UINT32 height, RenderedFrame* frame) {
  static_assert(sizeof(Rgb) == 3, "a row of Rgb is packed R, G, B");
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  PageBuffer rgb(rowBytes * height);
  if (!rgb) return E_OUTOFMEMORY;
  for (UINT32 y = 0; y < height; ++y) std::memcpy(rgb.data() + y * rowBytes, row.data(), rowBytes);

  const TurboJpegLibrary* turbo = turboJpegLibrary();
  if (turbo == nullptr) return kLibraryNotFound;
  const unsigned long bound =
      turbo->bufSize(static_cast<int>(width), static_cast<int>(height), kJpegSubsampling);
  // The bound's pages that the compressed frame does not reach are never touched: not resident.
  PageBuffer out(bound);
  if (!out) return E_OUTOFMEMORY;
  tjhandle handle = turbo->initCompress();
  if (handle == nullptr) return E_OUTOFMEMORY;
  unsigned char* data = out.data();
  unsigned long size = bound;
  const int status =
      turbo->compress2(handle, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height),
                       TJPF_RGB, &data, &size, kJpegSubsampling, kJpegQuality, TJFLAG_NOREALLOC);
  turbo->destroy(handle);
  if (status != 0 || size > bound) return E_FAIL;
  frame->bytes = std::move(out);
  frame->size = size;
  frame->dataOffset = 0;
  frame->pitch = 0;
  frame->length = static_cast<DWORD>(size);
  return S_OK;
}

const LayoutInfo* layoutOf(const GUID& subtype) {
  for (const LayoutInfo& candidate : kLayouts)
    if (IsEqualGUID(candidate.subtype, subtype)) return &candidate;
  return nullptr;
}

HRESULT render(const NativeFormat& format, const Pattern& pattern, RenderedFrame* frame,
               const PageAllocator& allocate) {
  const LayoutInfo* info = layoutOf(format.subtype);
  if (info == nullptr || !format.width || !format.height || *format.width == 0 ||
      *format.height == 0)
    return MF_E_INVALIDMEDIATYPE;
  const Layout layout = info->layout;
  const UINT32 width = *format.width, height = *format.height;
  const std::vector<Rgb> rgb = patternRow(pattern, width);
  if (layout == Layout::Mjpg) return renderJpeg(rgb, width, height, frame);

  const EvenSides even = evenSidesOf(format.subtype);
  if ((even.width && width % 2 != 0) || (even.height && height % 2 != 0))
    return MF_E_INVALIDMEDIATYPE;

  const PixelFormat* table = formatBySubtype(format.subtype);
  const auto shape = table != nullptr ? table->layout(width) : std::nullopt;
  if (!shape) return MF_E_INVALIDMEDIATYPE;
  const std::int64_t minStride = shape->minimumStride;
  const std::int64_t stride = format.stride ? *format.stride : minStride;
  const std::int64_t pitch = stride < 0 ? -stride : stride;
  // Only RGB images are laid out bottom-up.
  if (pitch < minStride || (stride < 0 && !isRgb(layout))) return MF_E_INVALIDMEDIATYPE;
  if ((layout == Layout::I420 || layout == Layout::Yv12) && pitch % 2 != 0)
    return MF_E_INVALIDMEDIATYPE;
  const UINT64 total = shape->imageSize(static_cast<UINT64>(pitch), height);
  if (total > std::numeric_limits<DWORD>::max()) return MF_E_INVALIDMEDIATYPE;

  std::vector<YCbCr> yuv(width);
  for (UINT32 x = 0; x < width; ++x) yuv[x] = toYCbCr(rgb[x].r, rgb[x].g, rgb[x].b);

  const auto bytes = static_cast<size_t>(total);
  frame->bytes = allocate ? allocate(bytes) : PageBuffer(bytes);  // zeroed
  if (!frame->bytes) return E_OUTOFMEMORY;
  frame->size = static_cast<size_t>(total);
  BYTE* base = frame->bytes.data();
  const auto rowAt = [&](std::int64_t offset, std::int64_t rowPitch, UINT32 y) {
    return base + offset + rowPitch * y;
  };
  if (!is420(layout)) {
    packRow(layout, rgb, yuv, base);
    for (UINT32 y = 1; y < height; ++y)
      std::memcpy(rowAt(0, pitch, y), base, static_cast<size_t>(minStride));
    // Memory holds the image top-down; a negative stride makes row 0 the last row in memory.
    frame->dataOffset = stride < 0 ? static_cast<size_t>(pitch * (height - 1)) : 0;
  } else {
    for (UINT32 x = 0; x < width; ++x) base[x] = yuv[x].y;
    for (UINT32 y = 1; y < height; ++y) std::memcpy(rowAt(0, pitch, y), base, width);
    const std::int64_t chromaOffset = pitch * height;
    const UINT32 chromaRows = height / 2, chromaWidth = width / 2;
    std::vector<BYTE> cb(chromaWidth), cr(chromaWidth);
    for (UINT32 x = 0; x < chromaWidth; ++x) {
      cb[x] = average(yuv[2 * x].cb, yuv[2 * x + 1].cb);
      cr[x] = average(yuv[2 * x].cr, yuv[2 * x + 1].cr);
    }
    if (layout == Layout::Nv12 || layout == Layout::Nv21) {
      const bool uFirst = layout == Layout::Nv12;
      for (UINT32 y = 0; y < chromaRows; ++y) {
        BYTE* p = rowAt(chromaOffset, pitch, y);
        for (UINT32 x = 0; x < chromaWidth; ++x) {
          p[2 * x] = uFirst ? cb[x] : cr[x];
          p[2 * x + 1] = uFirst ? cr[x] : cb[x];
        }
      }
    } else {
      const std::int64_t chromaPitch = pitch / 2;
      const std::int64_t secondOffset = chromaOffset + chromaPitch * chromaRows;
      const bool uFirst = layout == Layout::I420;
      for (UINT32 y = 0; y < chromaRows; ++y) {
        std::memcpy(rowAt(chromaOffset, chromaPitch, y), uFirst ? cb.data() : cr.data(),
                    chromaWidth);
        std::memcpy(rowAt(secondOffset, chromaPitch, y), uFirst ? cr.data() : cb.data(),
                    chromaWidth);
      }
    }
    frame->dataOffset = 0;
  }
  frame->pitch = static_cast<LONG>(stride);
  frame->length = static_cast<DWORD>(total);
  return S_OK;
}

}  // namespace

// Y = 16 + (65.481 R + 128.553 G + 24.966 B) / 255, Cb = 128 + (-37.797 R - 74.203 G + 112 B) /
// 255, Cr = 128 + (112 R - 93.786 G - 18.214 B) / 255, each rounded to the nearest integer.
YCbCr toYCbCr(BYTE red, BYTE green, BYTE blue) {
  const double r = red, g = green, b = blue;
  const auto clamp = [](double v) {
    return static_cast<BYTE>(std::clamp(std::lround(v), 0L, 255L));
  };
  return {clamp(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0),
          clamp(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0),
          clamp(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0)};
}

HRESULT renderPattern(const NativeFormat& format, const Pattern& pattern, RenderedFrame* frame,
                      const PageAllocator& allocate) noexcept {
  if (frame == nullptr) return E_POINTER;
  try {
    RenderedFrame rendered;
    const HRESULT hr = render(format, pattern, &rendered, allocate);
    if (SUCCEEDED(hr)) *frame = std::move(rendered);
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace zul::platform
