// Subtype lookup and the examination of a native media type.
#include "camera_mf/video_subtype_names.h"

#include <cstring>

#include <zulcamera/zulcamera.h>

namespace zul {

int FindVideoSubtype(const GUID& subtype) {
  for (int row = 0; row < kVideoSubtypeCount; ++row)
    if (std::memcmp(&VideoSubtypeNames[row].subtype, &subtype, sizeof(GUID)) == 0) return row;
  return -1;
}

HRESULT ExamineNativeType(IMFMediaType* type, int* row, NativeTypeValues* values) {
  *row = -1;
  GUID subtype = GUID_NULL;
  HRESULT latest = type->GetGUID(MF_MT_SUBTYPE, &subtype);
  if (FAILED(latest)) return latest;
  *row = FindVideoSubtype(subtype);
  if (*row < 0) return latest;

  const auto pair = [type](REFGUID key, INT32* high, INT32* low) {
    UINT64 packed = 0;
    if (FAILED(type->GetUINT64(key, &packed))) return;
    *high = static_cast<INT32>(packed >> 32);
    *low = static_cast<INT32>(packed & 0xFFFFFFFFu);
  };
  pair(MF_MT_FRAME_SIZE, &values->width, &values->height);
  pair(MF_MT_FRAME_RATE, &values->fpsNumerator, &values->fpsDenominator);
  pair(MF_MT_PIXEL_ASPECT_RATIO, &values->parNumerator, &values->parDenominator);

  LONG stride = 0;
  latest = GetDefaultImageStride(type, &stride);
  if (SUCCEEDED(latest)) values->stride = stride;
  return latest;
}

}  // namespace zul
