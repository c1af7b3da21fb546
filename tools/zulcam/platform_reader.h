// Capture through the platform's own source reader (MFCreateSourceReaderFromMediaSource), for
// what ICameraMf's by-name, YUY2-else-RGB32 rule cannot reach: a second camera of the same name,
// a chosen native type or frame rate.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

namespace zulcam {

class PlatformReader {
 public:
  PlatformReader() = default;
  PlatformReader(const PlatformReader&) = delete;
  PlatformReader& operator=(const PlatformReader&) = delete;
  ~PlatformReader() { (void)stop(); }

  // Activates the media framework's device `device` and sets native type `nativeIndex` as the
  // current type, or, when `toRgb32`, RGB32 at that type's size and rate, converted by the reader.
  // Then reads frames on a thread of its own and hands each to `callback` with the arguments the
  // library's callback gets, until the callback or a read fails. On failure *what names the call.
  HRESULT start(IMFActivate* device, DWORD nativeIndex, bool toRgb32, SampleCallback callback,
                std::string* what);
  // Ends the reading: shuts the source down, which ends a read that waits, and joins the thread.
  HRESULT stop();

 private:
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFSourceReader> reader_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zulcam
