// DirectShow media types: freeing and copying AM_MEDIA_TYPE, and the media types and capability
// records that a capture pin reports for its native formats.
#include <algorithm>
#include <cstring>

#include <zulplatform/com.h>
#include <zulplatform/dshow.h>

#include "dshow/dshow_internal.h"
#include "formats/pixel_formats.h"

namespace zul::platform {
namespace {

constexpr LONGLONG kUnitsPerSecond = 10'000'000;

// 100-ns units per frame, 0 when the rate is absent or zero.
LONGLONG frameInterval(const NativeFormat& f) {
  if (!f.fpsNumerator || !f.fpsDenominator || *f.fpsNumerator == 0) return 0;
  return kUnitsPerSecond * *f.fpsDenominator / *f.fpsNumerator;
}

struct ImageGeometry {
  WORD bitCount = 0;
  DWORD compression = BI_RGB;
  DWORD sizeImage = 0;
};

ImageGeometry geometryOf(const NativeFormat& f) {
  ImageGeometry g;
  const PixelFormat* format = formatBySubtype(f.subtype);
  const UINT32 width = f.width.value_or(0), height = f.height.value_or(0);
  // An RGB bitmap is BI_RGB; any other format names itself by its code.
  g.compression = (format != nullptr && format->directShowRgb) || !hasFormatCode(f.subtype)
                      ? BI_RGB
                      : f.subtype.Data1;
  const auto layout = format != nullptr ? format->layout(width) : std::nullopt;
  if (layout && width > 0 && height > 0) {
    const UINT64 size = layout->imageSize(static_cast<UINT64>(layout->minimumStride), height);
    g.sizeImage = static_cast<DWORD>(std::min<UINT64>(size, 0xFFFFFFFFu));
    g.bitCount = static_cast<WORD>(size * 8 / (static_cast<UINT64>(width) * height));
  } else {
    // Compressed (MJPG and the like): the decoded depth, and room for an uncompressed frame.
    g.bitCount = 24;
    g.sizeImage = static_cast<DWORD>(std::min<UINT64>(UINT64{width} * height * 3, 0xFFFFFFFFu));
  }
  return g;
}

}  // namespace

GUID directShowSubtype(const GUID& subtype) {
  const PixelFormat* format = formatBySubtype(subtype);
  return format != nullptr ? format->directShowSubtype() : subtype;
}

HRESULT createVideoMediaType(const NativeFormat& format, AM_MEDIA_TYPE** out) {
  *out = nullptr;
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (type == nullptr || info == nullptr) {
    CoTaskMemFree(type);
    CoTaskMemFree(info);
    return E_OUTOFMEMORY;
  }
  std::memset(info, 0, sizeof(*info));
  const LONG width = static_cast<LONG>(format.width.value_or(0));
  const LONG height = static_cast<LONG>(format.height.value_or(0));
  const ImageGeometry geometry = geometryOf(format);
  info->rcSource = {0, 0, width, height};
  info->rcTarget = info->rcSource;
  info->AvgTimePerFrame = frameInterval(format);
  if (info->AvgTimePerFrame > 0) {
    const UINT64 bits = UINT64{geometry.sizeImage} * 8 * kUnitsPerSecond /
                        static_cast<UINT64>(info->AvgTimePerFrame);
    info->dwBitRate = static_cast<DWORD>(std::min<UINT64>(bits, 0xFFFFFFFFu));
  }
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = geometry.bitCount;
  info->bmiHeader.biCompression = geometry.compression;
  info->bmiHeader.biSizeImage = geometry.sizeImage;

  std::memset(type, 0, sizeof(*type));
  type->majortype = MEDIATYPE_Video;
  type->subtype = directShowSubtype(format.subtype);
  const PixelFormat* row = formatBySubtype(format.subtype);
  const bool compressed = row == nullptr || !row->layout(static_cast<DWORD>(width));
  type->bFixedSizeSamples = compressed ? FALSE : TRUE;
  type->bTemporalCompression = FALSE;
  type->lSampleSize = compressed ? 0 : geometry.sizeImage;
  type->formattype = FORMAT_VideoInfo;
  type->pUnk = nullptr;
  type->cbFormat = sizeof(VIDEOINFOHEADER);
  type->pbFormat = reinterpret_cast<BYTE*>(info);
  *out = type;
  return S_OK;
}

void fillStreamCaps(const NativeFormat& format, VIDEO_STREAM_CONFIG_CAPS* caps) {
  std::memset(caps, 0, sizeof(*caps));
  const SIZE size = {static_cast<LONG>(format.width.value_or(0)),
                     static_cast<LONG>(format.height.value_or(0))};
  caps->guid = FORMAT_VideoInfo;
  caps->VideoStandard = 0;  // AnalogVideo_None
  caps->InputSize = size;
  caps->MinCroppingSize = size;
  caps->MaxCroppingSize = size;
  caps->MinOutputSize = size;
  caps->MaxOutputSize = size;
  caps->MinFrameInterval = frameInterval(format);
  caps->MaxFrameInterval = caps->MinFrameInterval;
  if (caps->MinFrameInterval > 0) {
    const UINT64 bits = UINT64{geometryOf(format).sizeImage} * 8 * kUnitsPerSecond /
                        static_cast<UINT64>(caps->MinFrameInterval);
    caps->MinBitsPerSecond = caps->MaxBitsPerSecond =
        static_cast<LONG>(std::min<UINT64>(bits, 0x7FFFFFFF));
  }
}

bool mediaTypeMatches(const AM_MEDIA_TYPE& type, const NativeFormat& format) {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Video) ||
      !IsEqualGUID(type.subtype, directShowSubtype(format.subtype)))
    return false;
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.pbFormat != nullptr &&
      type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER info;
    std::memcpy(&info, type.pbFormat, sizeof(info));
    const LONG height =
        info.bmiHeader.biHeight < 0 ? -info.bmiHeader.biHeight : info.bmiHeader.biHeight;
    return info.bmiHeader.biWidth == static_cast<LONG>(format.width.value_or(0)) &&
           height == static_cast<LONG>(format.height.value_or(0));
  }
  return true;
}

}  // namespace zul::platform

// Frees the format block (task memory) when cbFormat is not 0 and releases pUnk when present;
// both fields are zeroed. Context: any thread.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

// Frees a media type that the platform allocated (FreeMediaType, then the structure). Null is
// ignored. Context: any thread.
void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Copies pmtSource into *pmtTarget with its own format block and a new pUnk reference.
//   E_POINTER      either argument is null
//   E_OUTOFMEMORY  the format block cannot be allocated (*pmtTarget then has no format block)
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (pmtTarget == nullptr || pmtSource == nullptr) return E_POINTER;
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (pmtTarget->pbFormat == nullptr) {
      pmtTarget->cbFormat = 0;
      pmtTarget->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = nullptr;
  }
  if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
  return S_OK;
}

// A task-memory deep copy of pSrc; null when pSrc is null or memory runs out.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (pSrc == nullptr) return nullptr;
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr) return nullptr;
  if (FAILED(CopyMediaType(copy, pSrc))) {
    CoTaskMemFree(copy);
    return nullptr;
  }
  return copy;
}
