// GetDefaultImageStride: the stride a video media type implies, cached in the type.
#include <zulcamera/zulcamera.h>

#include "base/internal.h"

// GetDefaultImageStride: *stride receives MF_MT_DEFAULT_STRIDE when the type carries it (its 32
// bits taken as signed); otherwise the stride MFGetStrideForBitmapInfoHeader gives for the
// subtype's first field and the frame width, which is then stored in the type as
// MF_MT_DEFAULT_STRIDE (that write's result ignored). Failures: E_POINTER for a null argument;
// otherwise the HRESULT of the GetGUID (subtype), GetUINT64 (frame size) or
// MFGetStrideForBitmapInfoHeader call that failed, with *stride and the type unchanged. Keeps no
// state and takes no lock; any thread.
ZUL_EXPORT HRESULT ZULCAMERA_CDECL GetDefaultImageStride(IMFMediaType* type, LONG* stride) {
  if (type == nullptr || stride == nullptr) return E_POINTER;

  UINT32 stored = 0;
  HRESULT hr = type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stored);
  if (SUCCEEDED(hr)) {
    *stride = static_cast<LONG>(stored);
    return hr;
  }

  GUID subtype = GUID_NULL;
  hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
  if (FAILED(hr)) return hr;
  UINT64 frameSize = 0;
  hr = type->GetUINT64(MF_MT_FRAME_SIZE, &frameSize);
  if (FAILED(hr)) return hr;
  const auto width = static_cast<DWORD>(frameSize >> 32);

  LONG computed = 0;
  hr = MFGetStrideForBitmapInfoHeader(subtype.Data1, width, &computed);
  if (FAILED(hr)) return hr;
  (void)type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(computed));
  *stride = computed;
  return hr;
}
