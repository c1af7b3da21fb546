// CameraMf::MfDumpCameraInfo: the native formats of the built-in camera, one trace line each.

#include "base/trace.h"
#include "camera_mf/camera_mf.h"
#include "camera_mf/capture_devices.h"
#include "camera_mf/video_subtype_names.h"

namespace zul {
namespace {

constexpr char kTraceSource[] = "libzulcameramf";
constexpr WCHAR kBuiltInCamera[] = ZULCAMERA_TEXT("Integrated Camera");
constexpr size_t kLineCapacity = 260;

// Opens the device with a synchronous reader and writes one line per native type that
// VideoSubtypeNames names; closes everything it opened.
void dumpDevice(IMFActivate* device) {
  // Declared so that they go in this order: the reader, the source (shut down once the reader is
  // gone), the attribute store.
  ComPtr<IMFAttributes> attributes;
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFSourceReader> reader;
  WCHAR* symbolicLink = nullptr;
  UINT32 symbolicLinkLength = 0;
  HRESULT hr = device->ActivateObject(IID_IMFMediaSource, source.putVoid());
  if (SUCCEEDED(hr))
    hr = device->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                                    &symbolicLink, &symbolicLinkLength);
  if (SUCCEEDED(hr)) hr = MFCreateAttributes(attributes.put(), 2);
  if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
  if (SUCCEEDED(hr))
    hr = MFCreateSourceReaderFromMediaSource(source.get(), attributes.get(), reader.put());

  if (SUCCEEDED(hr)) {
    NativeTypeValues values;
    for (DWORD k = 0;; ++k) {
      ComPtr<IMFMediaType> type;
      if (FAILED(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, k, type.put())))
        break;
      int row = -1;
      const HRESULT latest = ExamineNativeType(type.get(), &row, &values);
      if (row >= 0 && trace::VerboseEnabled()) {
        WCHAR line[kLineCapacity] = {};
        // A line that does not fit is cut to 259 characters and still written.
        StringCchPrintfW(line, kLineCapacity,
                         ZULCAMERA_TEXT("%s, W: %d, H: %d, Stride: %d, F.Rate: %d:%d, PAR: %d:%d"),
                         VideoSubtypeNames[row].name, values.width, values.height, values.stride,
                         values.fpsNumerator, values.fpsDenominator, values.parNumerator,
                         values.parDenominator);
        TraceMessage(kTraceSource, "CameraMf::MfDumpCameraInfo", line);
      }
      if (latest == MF_E_NO_MORE_TYPES || latest == MF_E_INVALIDSTREAMNUMBER) break;
    }
  }

  reader.reset();
  CoTaskMemFree(symbolicLink);
  if (source) source->Shutdown();
}

}  // namespace

// Starts the media framework for its own duration, writes one line per native format of the
// first device named "Integrated Camera" (whole, without regard to case) and shuts the framework
// down again. Returns MFStartup's failure, else MFShutdown's result (S_OK normally), whether or
// not a camera was found or anything written. Runs on the calling thread; needs no Initialize and
// touches no field of the object.
HRESULT CameraMf::MfDumpCameraInfo(INT_PTR /*unused*/) {
  const HRESULT started = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(started)) return started;
  {
    CaptureDeviceList devices;
    UINT32 index = CaptureDeviceList::kNone;
    if (SUCCEEDED(devices.enumerate()) && SUCCEEDED(devices.find(kBuiltInCamera, &index)) &&
        index != CaptureDeviceList::kNone)
      dumpDevice(devices.device(index));
  }
  return MFShutdown();
}

}  // namespace zul
