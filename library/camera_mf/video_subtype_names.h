// VideoSubtypeNames: the media framework video subtypes that the format listings name, and the
// examination of one native media type that the listings share.
#pragma once

#include <zulplatform/mf.h>
#include <zulplatform/types.h>

#include "base/internal.h"

namespace zul {

struct VideoSubtypeName {
  GUID subtype;
  const WCHAR* name;
};

// In row order; a row number is part of the "Native(j,k)" trace lines.
inline constexpr VideoSubtypeName VideoSubtypeNames[] = {
    {MFVideoFormat_RGB8, u"MFVideoFormat_RGB8"},
    {MFVideoFormat_RGB555, u"MFVideoFormat_RGB555"},
    {MFVideoFormat_RGB565, u"MFVideoFormat_RGB565"},
    {MFVideoFormat_RGB32, u"MFVideoFormat_RGB32"},
    {MFVideoFormat_RGB24, u"MFVideoFormat_RGB24"},
    {MFVideoFormat_ARGB32, u"MFVideoFormat_ARGB32"},
    {MFVideoFormat_AI44, u"MFVideoFormat_AI44"},
    {MFVideoFormat_AYUV, u"MFVideoFormat_AYUV"},
    {MFVideoFormat_I420, u"MFVideoFormat_I420"},
    {MFVideoFormat_IYUV, u"MFVideoFormat_IYUV"},
    {MFVideoFormat_NV11, u"MFVideoFormat_NV11"},
    {MFVideoFormat_NV12, u"MFVideoFormat_NV12"},
    {MFVideoFormat_UYVY, u"MFVideoFormat_UYVY"},
    {MFVideoFormat_Y41P, u"MFVideoFormat_Y41P"},
    {MFVideoFormat_Y41T, u"MFVideoFormat_Y41T"},
    {MFVideoFormat_Y42T, u"MFVideoFormat_Y42T"},
    {MFVideoFormat_YUY2, u"MFVideoFormat_YUY2"},
    {MFVideoFormat_YV12, u"MFVideoFormat_YV12"},
    {MFVideoFormat_P010, u"MFVideoFormat_P010"},
    {MFVideoFormat_P016, u"MFVideoFormat_P016"},
    {MFVideoFormat_P210, u"MFVideoFormat_P210"},
    {MFVideoFormat_P216, u"MFVideoFormat_P216"},
    {MFVideoFormat_v210, u"MFVideoFormat_v210"},
    {MFVideoFormat_v216, u"MFVideoFormat_v216"},
    {MFVideoFormat_v410, u"MFVideoFormat_v410"},
    {MFVideoFormat_Y210, u"MFVideoFormat_Y210"},
    {MFVideoFormat_Y216, u"MFVideoFormat_Y216"},
    {MFVideoFormat_Y410, u"MFVideoFormat_Y410"},
    {MFVideoFormat_Y416, u"MFVideoFormat_Y416"},
    {MFVideoFormat_DV25, u"MFVideoFormat_DV25"},
    {MFVideoFormat_DV50, u"MFVideoFormat_DV50"},
    {MFVideoFormat_DVC, u"MFVideoFormat_DVC"},
    {MFVideoFormat_DVH1, u"MFVideoFormat_DVH1"},
    {MFVideoFormat_DVHD, u"MFVideoFormat_DVHD"},
    {MFVideoFormat_DVSD, u"MFVideoFormat_DVSD"},
    {MFVideoFormat_DVSL, u"MFVideoFormat_DVSL"},
    {MFVideoFormat_H264, u"MFVideoFormat_H264"},
    {MFVideoFormat_M4S2, u"MFVideoFormat_M4S2"},
    {MFVideoFormat_MJPG, u"MFVideoFormat_MJPG"},
    {MFVideoFormat_MP43, u"MFVideoFormat_MP43"},
    {MFVideoFormat_MP4S, u"MFVideoFormat_MP4S"},
    {MFVideoFormat_MP4V, u"MFVideoFormat_MP4V"},
    {MFVideoFormat_MPEG2, u"MFVideoFormat_MPEG2"},
    {MFVideoFormat_MPG1, u"MFVideoFormat_MPG1"},
    {MFVideoFormat_MSS1, u"MFVideoFormat_MSS1"},
    {MFVideoFormat_MSS2, u"MFVideoFormat_MSS2"},
    {MFVideoFormat_WMV1, u"MFVideoFormat_WMV1"},
    {MFVideoFormat_WMV2, u"MFVideoFormat_WMV2"},
    {MFVideoFormat_WMV3, u"MFVideoFormat_WMV3"},
    {MFVideoFormat_WVC1, u"MFVideoFormat_WVC1"},
};
inline constexpr int kVideoSubtypeCount = sizeof(VideoSubtypeNames) / sizeof(VideoSubtypeNames[0]);
static_assert(kVideoSubtypeCount == 50);
inline constexpr int kYuy2Row = 16;
static_assert(VideoSubtypeNames[kYuy2Row].subtype == MFVideoFormat_YUY2);

// The first row whose GUID equals `subtype` in all 16 bytes, or -1.
int FindVideoSubtype(const GUID& subtype);

// What a listing of native types carries from one type to the next: a pair that a type lacks
// keeps the values of an earlier type (0 before any).
struct NativeTypeValues {
  INT32 width = 0, height = 0;
  INT32 fpsNumerator = 0, fpsDenominator = 0;
  INT32 parNumerator = 0, parDenominator = 0;
  LONG stride = 0;
};

// Examines one native type: its subtype's row (-1 when it is in no row or cannot be read); for a
// named subtype, its frame size, frame rate and aspect ratio where it has them, and its default
// stride where that can be computed. Returns the listing's latest status: the subtype read's
// result, or for a named subtype the stride computation's.
HRESULT ExamineNativeType(IMFMediaType* type, int* row, NativeTypeValues* values);

}  // namespace zul
