// A camera's native formats as a host reads them: through the platform's source reader.
#include "formats.h"

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "mf_devices.h"
#include "text.h"

namespace zulcam {

namespace {

struct SubtypeName {
  const GUID* subtype;
  const char* name;
};

constexpr SubtypeName kSubtypeNames[] = {
    {&MFVideoFormat_RGB32, "RGB32"},   {&MFVideoFormat_ARGB32, "ARGB32"},
    {&MFVideoFormat_RGB24, "RGB24"},   {&MFVideoFormat_RGB555, "RGB555"},
    {&MFVideoFormat_RGB565, "RGB565"}, {&MFVideoFormat_RGB8, "RGB8"},
    {&MFVideoFormat_L8, "L8"},         {&MFVideoFormat_L16, "L16"},
    {&MFVideoFormat_D16, "D16"},       {&MFVideoFormat_AYUV, "AYUV"},
    {&MFVideoFormat_I420, "I420"},     {&MFVideoFormat_IYUV, "IYUV"},
    {&MFVideoFormat_NV11, "NV11"},     {&MFVideoFormat_NV12, "NV12"},
    {&MFVideoFormat_NV21, "NV21"},     {&MFVideoFormat_UYVY, "UYVY"},
    {&MFVideoFormat_Y41P, "Y41P"},     {&MFVideoFormat_Y41T, "Y41T"},
    {&MFVideoFormat_Y42T, "Y42T"},     {&MFVideoFormat_YUY2, "YUY2"},
    {&MFVideoFormat_YVYU, "YVYU"},     {&MFVideoFormat_YV12, "YV12"},
    {&MFVideoFormat_P010, "P010"},     {&MFVideoFormat_P016, "P016"},
    {&MFVideoFormat_P210, "P210"},     {&MFVideoFormat_P216, "P216"},
    {&MFVideoFormat_v210, "v210"},     {&MFVideoFormat_v216, "v216"},
    {&MFVideoFormat_v410, "v410"},     {&MFVideoFormat_Y210, "Y210"},
    {&MFVideoFormat_Y216, "Y216"},     {&MFVideoFormat_Y410, "Y410"},
    {&MFVideoFormat_Y416, "Y416"},     {&MFVideoFormat_MJPG, "MJPG"},
    {&MFVideoFormat_H264, "H264"},     {&MFVideoFormat_MPEG2, "MPEG2"},
    {&MFVideoFormat_MPG1, "MPG1"},     {&MFVideoFormat_MP4V, "MP4V"},
    {&MFVideoFormat_DVSD, "DVSD"},     {&MFVideoFormat_WVC1, "WVC1"},
};

void splitPair(UINT64 value, std::optional<UINT32>* high, std::optional<UINT32>* low) {
  *high = static_cast<UINT32>(value >> 32);
  *low = static_cast<UINT32>(value & 0xFFFFFFFFu);
}

NativeFormatInfo describeType(IMFMediaType* type) {
  NativeFormatInfo info;
  type->GetGUID(MF_MT_SUBTYPE, &info.subtype);
  UINT64 pair = 0;
  if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &pair)))
    splitPair(pair, &info.width, &info.height);
  if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &pair)))
    splitPair(pair, &info.fpsNumerator, &info.fpsDenominator);
  if (SUCCEEDED(type->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &pair)))
    splitPair(pair, &info.parNumerator, &info.parDenominator);
  LONG stride = 0;
  if (SUCCEEDED(GetDefaultImageStride(type, &stride))) info.stride = stride;
  return info;
}

}  // namespace

std::string subtypeName(const GUID& subtype) {
  for (const auto& row : kSubtypeNames)
    if (IsEqualGUID(*row.subtype, subtype)) return row.name;
  WCHAR text[40] = {};
  if (StringFromGUID2(subtype, text, 40) == 0) return "?";
  return toUtf8(boundedView(text, 40));
}

HRESULT readNativeFormats(const std::u16string& name, std::vector<NativeFormatInfo>* formats,
                          bool* found) {
  *found = false;
  formats->clear();
  MfDeviceList devices;
  HRESULT hr = devices.enumerate();
  if (FAILED(hr)) return hr;
  const auto index = devices.find(name);
  if (!index) return S_FALSE;
  *found = true;

  ComPtr<IMFMediaSource> source;
  hr = devices.at(*index)->ActivateObject(IID_IMFMediaSource, source.putVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IMFSourceReader> reader;
  hr = MFCreateSourceReaderFromMediaSource(source.get(), nullptr, reader.put());
  if (SUCCEEDED(hr)) {
    for (DWORD k = 0;; ++k) {
      ComPtr<IMFMediaType> type;
      const HRESULT typeHr =
          reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, k, type.put());
      if (typeHr == MF_E_NO_MORE_TYPES) break;
      if (FAILED(typeHr)) {
        hr = typeHr;
        break;
      }
      formats->push_back(describeType(type.get()));
    }
  }
  reader = nullptr;
  source->Shutdown();
  return hr;
}

}  // namespace zulcam
