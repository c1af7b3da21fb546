// A camera's native formats as a host reads them: through the platform's source reader.
#include "formats.h"

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "cameras.h"
#include "formats/pixel_formats.h"
#include "text.h"

namespace zulcam {

namespace {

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
  if (const auto* format = zul::platform::formatBySubtype(subtype))
    return std::string(format->name);
  WCHAR text[40] = {};
  if (StringFromGUID2(subtype, text, 40) == 0) return "?";
  return toUtf8(boundedView(text, 40));
}

HRESULT readNativeFormats(IMFActivate* device, std::vector<NativeFormatInfo>* formats,
                          bool (*last)(const NativeFormatInfo&)) {
  formats->clear();
  if (device == nullptr) return E_POINTER;
  ComPtr<IMFMediaSource> source;
  HRESULT hr = device->ActivateObject(IID_IMFMediaSource, source.putVoid());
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
      if (last && last(formats->back())) break;
    }
  }
  reader = nullptr;
  source = nullptr;
  device->ShutdownObject();
  return hr;
}

HRESULT defaultStrideOf(const GUID& subtype, UINT32 width, UINT32 height, LONG* stride) {
  ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(type.put());
  if (FAILED(hr)) return hr;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  type->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(width) << 32) | height);
  return GetDefaultImageStride(type.get(), stride);
}

bool isInUse(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_BUSY); }

HRESULT readCameraFormats(const CameraEntry& entry, std::vector<NativeFormatInfo>* formats,
                          bool (*last)(const NativeFormatInfo&), bool* inUse, std::string* what) {
  *inUse = false;
  *what = "reading the native formats of " + inQuotes(toUtf8(entry.name));
  const HRESULT hr = readNativeFormats(entry.mfDevice.get(), formats, last);
  if (!isInUse(hr) || !entry.inDirectShow) return hr;
  // The media framework refuses to activate a camera another program streams from; its filter
  // still tells the formats, as v4l2-ctl lists a busy node's.
  *inUse = true;
  std::string dsWhat;
  const HRESULT listed = readStreamCapsFormats(entry, formats, &dsWhat);
  if (FAILED(listed)) *what = dsWhat;
  return listed;
}

}  // namespace zulcam
