// Capture through the platform's own source reader, read synchronously on a thread of its own.
#include "platform_reader.h"

namespace zulcam {

HRESULT PlatformReader::start(IMFActivate* device, DWORD nativeIndex, bool toRgb32,
                              SampleCallback callback, std::string* what) {
  if (device == nullptr) return *what = "IMFActivate::ActivateObject", E_POINTER;
  HRESULT hr = device->ActivateObject(IID_IMFMediaSource, source_.putVoid());
  if (FAILED(hr)) return *what = "IMFActivate::ActivateObject", hr;

  ComPtr<IMFAttributes> attributes;
  hr = MFCreateAttributes(attributes.put(), 1);
  if (SUCCEEDED(hr) && toRgb32)
    hr = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
  if (FAILED(hr)) return *what = "MFCreateAttributes", hr;
  hr = MFCreateSourceReaderFromMediaSource(source_.get(), attributes.get(), reader_.put());
  if (FAILED(hr)) return *what = "MFCreateSourceReaderFromMediaSource", hr;

  ComPtr<IMFMediaType> native;
  hr = reader_->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nativeIndex, native.put());
  if (FAILED(hr)) return *what = "IMFSourceReader::GetNativeMediaType", hr;
  ComPtr<IMFMediaType> wanted = native;
  if (toRgb32) {
    wanted = nullptr;
    hr = MFCreateMediaType(wanted.put());
    if (FAILED(hr)) return *what = "MFCreateMediaType", hr;
    UINT64 size = 0, rate = 0;
    wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    wanted->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    if (SUCCEEDED(native->GetUINT64(MF_MT_FRAME_SIZE, &size)))
      wanted->SetUINT64(MF_MT_FRAME_SIZE, size);
    if (SUCCEEDED(native->GetUINT64(MF_MT_FRAME_RATE, &rate)))
      wanted->SetUINT64(MF_MT_FRAME_RATE, rate);
  }
  hr = reader_->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, wanted.get());
  if (FAILED(hr)) return *what = "IMFSourceReader::SetCurrentMediaType", hr;

  stopping_ = false;
  thread_ = std::thread([this, callback] {
    for (;;) {
      DWORD stream = 0, flags = 0;
      LONGLONG timestamp = 0;
      ComPtr<IMFSample> sample;
      const HRESULT read = reader_->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &stream,
                                               &flags, &timestamp, sample.put());
      if (stopping_) return;
      const HRESULT answer = callback(read, stream, flags, timestamp, sample.get());
      if (FAILED(read) || FAILED(answer) || (flags & MF_SOURCE_READERF_ENDOFSTREAM)) return;
    }
  });
  return S_OK;
}

HRESULT PlatformReader::stop() {
  stopping_ = true;
  HRESULT hr = S_OK;
  if (source_) hr = source_->Shutdown();
  if (thread_.joinable()) thread_.join();
  reader_ = nullptr;
  source_ = nullptr;
  return hr;
}

}  // namespace zulcam
