// VideoSubtypeNames, the subtype lookup and the examination of a native media type.
#include "camera_mf/video_subtype_names.h"

#include <cstring>

#include <zulcamera/zulcamera.h>

namespace zul {

const VideoSubtypeName VideoSubtypeNames[kVideoSubtypeCount] = {
    {MFVideoFormat_RGB8, ZULCAMERA_TEXT("MFVideoFormat_RGB8")},
    {MFVideoFormat_RGB555, ZULCAMERA_TEXT("MFVideoFormat_RGB555")},
    {MFVideoFormat_RGB565, ZULCAMERA_TEXT("MFVideoFormat_RGB565")},
    {MFVideoFormat_RGB32, ZULCAMERA_TEXT("MFVideoFormat_RGB32")},
    {MFVideoFormat_RGB24, ZULCAMERA_TEXT("MFVideoFormat_RGB24")},
    {MFVideoFormat_ARGB32, ZULCAMERA_TEXT("MFVideoFormat_ARGB32")},
    {MFVideoFormat_AI44, ZULCAMERA_TEXT("MFVideoFormat_AI44")},
    {MFVideoFormat_AYUV, ZULCAMERA_TEXT("MFVideoFormat_AYUV")},
    {MFVideoFormat_I420, ZULCAMERA_TEXT("MFVideoFormat_I420")},
    {MFVideoFormat_IYUV, ZULCAMERA_TEXT("MFVideoFormat_IYUV")},
    {MFVideoFormat_NV11, ZULCAMERA_TEXT("MFVideoFormat_NV11")},
    {MFVideoFormat_NV12, ZULCAMERA_TEXT("MFVideoFormat_NV12")},
    {MFVideoFormat_UYVY, ZULCAMERA_TEXT("MFVideoFormat_UYVY")},
    {MFVideoFormat_Y41P, ZULCAMERA_TEXT("MFVideoFormat_Y41P")},
    {MFVideoFormat_Y41T, ZULCAMERA_TEXT("MFVideoFormat_Y41T")},
    {MFVideoFormat_Y42T, ZULCAMERA_TEXT("MFVideoFormat_Y42T")},
    {MFVideoFormat_YUY2, ZULCAMERA_TEXT("MFVideoFormat_YUY2")},
    {MFVideoFormat_YV12, ZULCAMERA_TEXT("MFVideoFormat_YV12")},
    {MFVideoFormat_P010, ZULCAMERA_TEXT("MFVideoFormat_P010")},
    {MFVideoFormat_P016, ZULCAMERA_TEXT("MFVideoFormat_P016")},
    {MFVideoFormat_P210, ZULCAMERA_TEXT("MFVideoFormat_P210")},
    {MFVideoFormat_P216, ZULCAMERA_TEXT("MFVideoFormat_P216")},
    {MFVideoFormat_v210, ZULCAMERA_TEXT("MFVideoFormat_v210")},
    {MFVideoFormat_v216, ZULCAMERA_TEXT("MFVideoFormat_v216")},
    {MFVideoFormat_v410, ZULCAMERA_TEXT("MFVideoFormat_v410")},
    {MFVideoFormat_Y210, ZULCAMERA_TEXT("MFVideoFormat_Y210")},
    {MFVideoFormat_Y216, ZULCAMERA_TEXT("MFVideoFormat_Y216")},
    {MFVideoFormat_Y410, ZULCAMERA_TEXT("MFVideoFormat_Y410")},
    {MFVideoFormat_Y416, ZULCAMERA_TEXT("MFVideoFormat_Y416")},
    {MFVideoFormat_DV25, ZULCAMERA_TEXT("MFVideoFormat_DV25")},
    {MFVideoFormat_DV50, ZULCAMERA_TEXT("MFVideoFormat_DV50")},
    {MFVideoFormat_DVC, ZULCAMERA_TEXT("MFVideoFormat_DVC")},
    {MFVideoFormat_DVH1, ZULCAMERA_TEXT("MFVideoFormat_DVH1")},
    {MFVideoFormat_DVHD, ZULCAMERA_TEXT("MFVideoFormat_DVHD")},
    {MFVideoFormat_DVSD, ZULCAMERA_TEXT("MFVideoFormat_DVSD")},
    {MFVideoFormat_DVSL, ZULCAMERA_TEXT("MFVideoFormat_DVSL")},
    {MFVideoFormat_H264, ZULCAMERA_TEXT("MFVideoFormat_H264")},
    {MFVideoFormat_M4S2, ZULCAMERA_TEXT("MFVideoFormat_M4S2")},
    {MFVideoFormat_MJPG, ZULCAMERA_TEXT("MFVideoFormat_MJPG")},
    {MFVideoFormat_MP43, ZULCAMERA_TEXT("MFVideoFormat_MP43")},
    {MFVideoFormat_MP4S, ZULCAMERA_TEXT("MFVideoFormat_MP4S")},
    {MFVideoFormat_MP4V, ZULCAMERA_TEXT("MFVideoFormat_MP4V")},
    {MFVideoFormat_MPEG2, ZULCAMERA_TEXT("MFVideoFormat_MPEG2")},
    {MFVideoFormat_MPG1, ZULCAMERA_TEXT("MFVideoFormat_MPG1")},
    {MFVideoFormat_MSS1, ZULCAMERA_TEXT("MFVideoFormat_MSS1")},
    {MFVideoFormat_MSS2, ZULCAMERA_TEXT("MFVideoFormat_MSS2")},
    {MFVideoFormat_WMV1, ZULCAMERA_TEXT("MFVideoFormat_WMV1")},
    {MFVideoFormat_WMV2, ZULCAMERA_TEXT("MFVideoFormat_WMV2")},
    {MFVideoFormat_WMV3, ZULCAMERA_TEXT("MFVideoFormat_WMV3")},
    {MFVideoFormat_WVC1, ZULCAMERA_TEXT("MFVideoFormat_WVC1")},
};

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
