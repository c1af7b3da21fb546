// MFGetStrideForBitmapInfoHeader and MFCalculateImageSize over the table of uncompressed formats.
#include <zulplatform/mf.h>

#include "formats/pixel_formats.h"

// MFGetStrideForBitmapInfoHeader: the minimum stride in bytes of an image `dwWidth` pixels wide:
// rows of packed RGB and packed YUV rounded up to a DWORD (YUY2 and UYVY 2 x width, AYUV
// 4 x width), v210 rows in whole 128-byte groups of 48 pixels, and for planar YUV (NV12, I420,
// YV12, P010 ...) the stride of the luma plane. Negative for the formats whose default image is
// bottom-up, as a bitmap's is (the RGB formats and L8: RGB32 at 640 is -2560), as the original
// function answers. MF_E_INVALIDMEDIATYPE for a compressed or unknown format, *pStride
// untouched. E_POINTER for a null pStride.
HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD dwWidth, LONG* pStride) {
  if (!pStride) return E_POINTER;
  const zul::platform::PixelFormat* row = zul::platform::formatByCode(format);
  const auto layout = row ? row->layout(dwWidth) : std::nullopt;
  if (!layout) return MF_E_INVALIDMEDIATYPE;
  *pStride = row->bottomUp ? -layout->minimumStride : layout->minimumStride;
  return S_OK;
}

// MFCalculateImageSize: bytes of an uncompressed image of the subtype at its minimum stride,
// chroma planes included. E_INVALIDARG for a subtype that is not an uncompressed video format
// this platform knows, or a size that does not fit 32 bits; *pcbImageSize is 0 then, as
// published for a compressed or unknown format.
HRESULT MFCalculateImageSize(REFGUID guidSubtype, UINT32 unWidth, UINT32 unHeight,
                             UINT32* pcbImageSize) {
  if (!pcbImageSize) return E_POINTER;
  *pcbImageSize = 0;
  if (!zul::platform::hasFormatCode(guidSubtype)) return E_INVALIDARG;
  const auto layout = zul::platform::pixelFormatLayout(guidSubtype.Data1, unWidth);
  if (!layout) return E_INVALIDARG;
  const UINT64 size = layout->imageSize(static_cast<UINT64>(layout->minimumStride), unHeight);
  if (size > 0xFFFFFFFFu) return E_INVALIDARG;
  *pcbImageSize = static_cast<UINT32>(size);
  return S_OK;
}
