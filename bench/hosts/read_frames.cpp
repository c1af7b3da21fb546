// A minimal host that reads frames and does nothing else, for CPU figures measured from outside
// (user + system time beside v4l2-ctl on the same node). One way of reading per run:
//   sync       the platform's source reader, synchronous ReadSample on the main thread
//   async      the platform's source reader with a callback that asks for the next frame
//   camera-mf  the library's ICameraMf with a SampleCallback, as zulcam capture reads
// Each frame's buffer is locked, its first byte read and the buffer unlocked (IBufferLock for
// ICameraMf, as a host of the library does). The main thread waits once, for the last frame.
// The camera is the media framework's first video capture device; its type the first native YUY2
// type (ICameraMf: that type's size, for which the library takes the first YUY2 type too).
// Usage: bench_read_frames sync|async|camera-mf FRAMES
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "support/reader_callback.h"

namespace {

// The end of a run, told once to the waiting main thread: the callbacks only count.
class Finish {
 public:
  void set(HRESULT status) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    status_ = status;
    changed_.notify_all();
  }
  HRESULT wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  HRESULT status_ = S_OK;
};

struct Device {
  ComPtr<IMFActivate> activate;
  std::u16string name;
};

HRESULT firstDevice(Device* device) {
  ComPtr<IMFAttributes> attributes;
  HRESULT hr = MFCreateAttributes(attributes.put(), 1);
  if (SUCCEEDED(hr))
    hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                             MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  if (SUCCEEDED(hr)) hr = MFEnumDeviceSources(attributes.get(), &devices, &count);
  if (FAILED(hr)) return hr;
  if (count == 0) hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  if (count > 0) {
    device->activate = ComPtr<IMFActivate>(devices[0]);
    WCHAR* name = nullptr;
    UINT32 length = 0;
    hr = devices[0]->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name, &length);
    if (SUCCEEDED(hr)) device->name.assign(name, length);
    CoTaskMemFree(name);
  }
  for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
  CoTaskMemFree(devices);
  return hr;
}

// A source reader on the device, set to its first native YUY2 type; *size is that type's.
HRESULT openReader(const Device& device, IMFSourceReaderCallback* callback, UINT64* size,
                   ComPtr<IMFSourceReader>* reader) {
  ComPtr<IMFMediaSource> source;
  HRESULT hr = device.activate->ActivateObject(IID_IMFMediaSource, source.putVoid());
  ComPtr<IMFAttributes> attributes;
  if (SUCCEEDED(hr)) hr = MFCreateAttributes(attributes.put(), 1);
  if (SUCCEEDED(hr) && callback)
    hr = attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
  if (SUCCEEDED(hr))
    hr = MFCreateSourceReaderFromMediaSource(source.get(), attributes.get(), reader->put());
  for (DWORD k = 0; SUCCEEDED(hr); ++k) {
    ComPtr<IMFMediaType> type;
    hr = (*reader)->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, k, type.put());
    GUID subtype = GUID_NULL;
    if (SUCCEEDED(hr) && SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) &&
        IsEqualGUID(subtype, MFVideoFormat_YUY2)) {
      hr = type->GetUINT64(MF_MT_FRAME_SIZE, size);
      if (SUCCEEDED(hr))
        hr = (*reader)->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr,
                                            type.get());
      return hr;
    }
  }
  return hr;
}

HRESULT readSync(const Device& device, unsigned frames) {
  ComPtr<IMFSourceReader> reader;
  UINT64 size = 0;
  HRESULT hr = openReader(device, nullptr, &size, &reader);
  for (unsigned i = 0; SUCCEEDED(hr) && i < frames;) {
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr,
                            sample.put());
    if (SUCCEEDED(hr) && (flags & MF_SOURCE_READERF_ERROR) != 0) hr = E_FAIL;
    if (SUCCEEDED(hr) && sample) {
      hr = zul::test::touchFirstByte(sample.get());
      ++i;
    }
  }
  return hr;
}

// Counts frames and asks for the next until it has enough; tells only the end.
class Counting final : public zul::test::ReaderCallbackBase {
 public:
  explicit Counting(unsigned frames) : frames_(frames) {}

  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG,
                                         IMFSample* sample) override {
    HRESULT hr = status;
    if (SUCCEEDED(hr) && (flags & MF_SOURCE_READERF_ERROR) != 0) hr = E_FAIL;
    if (SUCCEEDED(hr) && sample) {
      hr = zul::test::touchFirstByte(sample);
      if (SUCCEEDED(hr) && ++count_ >= frames_) {
        finish.set(S_OK);
        return S_OK;
      }
    }
    if (SUCCEEDED(hr))
      hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                              nullptr);
    if (FAILED(hr)) finish.set(hr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  IMFSourceReader* reader = nullptr;
  Finish finish;

 private:
  const unsigned frames_;
  unsigned count_ = 0;  // the reader calls back one read at a time
};

HRESULT readAsync(const Device& device, unsigned frames) {
  Counting callback(frames);
  ComPtr<IMFSourceReader> reader;
  UINT64 size = 0;
  HRESULT hr = openReader(device, &callback, &size, &reader);
  callback.reader = reader.get();
  if (SUCCEEDED(hr))
    hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                            nullptr);
  if (SUCCEEDED(hr)) hr = callback.finish.wait();
  return hr;
}

// ICameraMf's callback has no context argument: the run it serves is a global.
struct CameraRun {
  LONG defaultStride = 0;
  UINT32 height = 0;
  unsigned frames = 0;
  std::atomic<unsigned> count{0};
  Finish finish;
};
CameraRun gRun;

HRESULT onSample(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample* sample) {
  if (FAILED(status)) {
    gRun.finish.set(status);
    return status;
  }
  if (!sample) return S_OK;
  ComPtr<IMFMediaBuffer> buffer;
  ComPtr<IBufferLock> bufferLock;
  HRESULT hr = sample->GetBufferByIndex(0, buffer.put());
  if (SUCCEEDED(hr)) hr = CreateBufferLockInstance(buffer.get(), bufferLock.put());
  BYTE* scanLine0 = nullptr;
  LONG stride = 0;
  if (SUCCEEDED(hr))
    hr = bufferLock->Lock(gRun.defaultStride, static_cast<DWORD>(gRun.height), &scanLine0, &stride);
  if (FAILED(hr)) {
    gRun.finish.set(hr);
    return hr;
  }
  volatile BYTE first = scanLine0[0];  // the byte read from each frame
  (void)first;
  bufferLock->Unlock();
  if (gRun.count.fetch_add(1) + 1 >= gRun.frames) {
    gRun.finish.set(S_OK);
    return E_ABORT;  // enough: no further read
  }
  return S_OK;
}

HRESULT readCameraMf(const Device& device, unsigned frames) {
  // The size of the first YUY2 type, from a reader released (its source shut down with it)
  // before the capture.
  UINT64 size = 0;
  {
    ComPtr<IMFSourceReader> reader;
    if (HRESULT hr = openReader(device, nullptr, &size, &reader); FAILED(hr)) return hr;
  }
  const auto width = static_cast<UINT32>(size >> 32);
  gRun.height = static_cast<UINT32>(size);
  gRun.frames = frames;
  ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(type.put());
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
  if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_SIZE, size);
  if (SUCCEEDED(hr)) hr = GetDefaultImageStride(type.get(), &gRun.defaultStride);
  ComPtr<ICameraMf> camera;
  if (SUCCEEDED(hr)) hr = CreateCameraMfInstance(camera.put());
  if (SUCCEEDED(hr))
    hr = camera->Initialize(static_cast<INT32>(width), static_cast<INT32>(gRun.height), &onSample);
  if (SUCCEEDED(hr)) hr = camera->StartCapture(device.name.c_str());
  if (SUCCEEDED(hr)) hr = gRun.finish.wait();
  if (camera) camera->StopCapture();
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (argc != 3 || frames <= 0 || (mode != "sync" && mode != "async" && mode != "camera-mf")) {
    std::fprintf(stderr, "usage: bench_read_frames sync|async|camera-mf FRAMES\n");
    return 2;
  }
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) return 1;
  {
    Device device;
    hr = firstDevice(&device);
    if (SUCCEEDED(hr)) {
      const auto count = static_cast<unsigned>(frames);
      hr = mode == "sync"    ? readSync(device, count)
           : mode == "async" ? readAsync(device, count)
                             : readCameraMf(device, count);
    }
  }
  MFShutdown();
  if (FAILED(hr)) {
    std::fprintf(stderr, "bench_read_frames %s: failed, 0x%08X\n", mode.c_str(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("%s: %ld frames\n", mode.c_str(), frames);
  return 0;
}
