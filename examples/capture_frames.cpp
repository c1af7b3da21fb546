// Captures frames with ICameraMf: the callback runs on a media framework thread for every frame;
// it locks the frame's buffer with IBufferLock and reads the top row. The callback has no context
// argument, so it reaches the program's state through a global; StopCapture ends the capture.
// Usage: capture_frames [CAMERA_NAME]  (default "Integrated Camera", ZULCAM_MACHINE=virtual).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

namespace {

constexpr INT32 kWidth = 640, kHeight = 480;
constexpr int kFrames = 10;

// What the callback shares with main(): the one capture this program runs.
struct Capture {
  LONG defaultStride = 0;  // of the delivered type, for IBufferLock::Lock
  std::mutex mutex;
  std::condition_variable done;
  int frames = 0;
  HRESULT error = S_OK;
  LONG stride = 0;
  BYTE firstByte = 0;
};
Capture gCapture;

// Called on a media framework thread. Returning a failure ends the reading; S_OK asks for the
// next frame. The sample belongs to the caller: it is valid only during the call.
HRESULT onSample(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample* sample) {
  std::lock_guard lock(gCapture.mutex);
  if (FAILED(status)) {
    gCapture.error = status;
    gCapture.done.notify_all();
    return status;
  }
  if (!sample) return S_OK;  // a stream tick: no frame
  ComPtr<IMFMediaBuffer> buffer;
  ComPtr<IBufferLock> bufferLock;
  HRESULT hr = sample->GetBufferByIndex(0, buffer.put());
  if (SUCCEEDED(hr)) hr = CreateBufferLockInstance(buffer.get(), bufferLock.put());
  BYTE* scanLine0 = nullptr;
  LONG stride = 0;
  if (SUCCEEDED(hr)) hr = bufferLock->Lock(gCapture.defaultStride, kHeight, &scanLine0, &stride);
  if (FAILED(hr)) {
    gCapture.error = hr;
    gCapture.done.notify_all();
    return hr;
  }
  gCapture.stride = stride;
  gCapture.firstByte = scanLine0[0];  // the top row starts at scanLine0, rows `stride` apart
  bufferLock->Unlock();
  ++gCapture.frames;
  gCapture.done.notify_all();
  return gCapture.frames < kFrames ? S_OK : E_ABORT;  // enough: stop asking for frames
}

// The default stride of the YUY2 type the library delivers at this size (RGB32 when the camera
// has no YUY2 of the size: then pass MFVideoFormat_RGB32).
HRESULT defaultStride(const GUID& subtype, LONG* stride) {
  ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(type.put());
  if (FAILED(hr)) return hr;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  type->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(kWidth) << 32) | kHeight);
  return GetDefaultImageStride(type.get(), stride);
}

std::basic_string<WCHAR> utf16(const char* text) {
  std::basic_string<WCHAR> out;
  for (; *text; ++text) out += static_cast<WCHAR>(static_cast<unsigned char>(*text));
  return out;  // ASCII names; a real host converts UTF-8 properly
}

}  // namespace

int main(int argc, char** argv) {
  const std::basic_string<WCHAR> name = utf16(argc > 1 ? argv[1] : "Integrated Camera");
  // StartCapture needs the media framework started (else MF_E_PLATFORM_NOT_INITIALIZED).
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) return 1;
  hr = defaultStride(MFVideoFormat_YUY2, &gCapture.defaultStride);
  {
    ComPtr<ICameraMf> camera;
    if (SUCCEEDED(hr)) hr = CreateCameraMfInstance(camera.put());
    if (SUCCEEDED(hr)) hr = camera->Initialize(kWidth, kHeight, &onSample);
    if (SUCCEEDED(hr)) hr = camera->StartCapture(name.c_str());
    if (SUCCEEDED(hr)) {
      std::unique_lock lock(gCapture.mutex);
      gCapture.done.wait_for(lock, std::chrono::seconds(10),
                             [] { return gCapture.frames >= kFrames || FAILED(gCapture.error); });
    }
    // After StopCapture returns no new frame is read; a callback already running may finish.
    if (camera) camera->StopCapture();
  }
  MFShutdown();
  std::lock_guard lock(gCapture.mutex);
  if (FAILED(hr) || FAILED(gCapture.error) || gCapture.frames < kFrames) {
    std::fprintf(stderr, "capture failed: 0x%08X, %d frames\n",
                 static_cast<unsigned>(FAILED(hr) ? hr : gCapture.error), gCapture.frames);
    return 1;
  }
  std::printf("%d frames, stride %d, first byte %u\n", gCapture.frames,
              static_cast<int>(gCapture.stride), static_cast<unsigned>(gCapture.firstByte));
  return 0;
}
