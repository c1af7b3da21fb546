// What capture and preview share: the type a camera delivers (the library's rule, or the one the
// options choose) and the reader that delivers it (ICameraMf, or the platform's source reader).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "command_line.h"
#include "commands.h"
#include "errors.h"
#include "formats.h"
#include "image_writer.h"
#include "platform_reader.h"
#include "text.h"

namespace CLI {
class App;
}

namespace zulcam {

// What a capture delivers: a native type as it is, or RGB32 converted from a native type.
struct TypePlan {
  size_t native = 0;  // index into the native formats
  bool toRgb32 = false;
  UINT32 width = 0, height = 0;
  GUID delivered = GUID_NULL;
};

// What the command line asks of the type: the camera, and --size, --pixel-format and --fps.
struct TypeRequest {
  CameraChoice camera;
  std::optional<std::pair<UINT32, UINT32>> size;  // --size WxH
  std::string pixelFormat;                        // --pixel-format NAME; empty: the library's
  std::optional<FrameRate> fps;                   // --fps N[/D] or a decimal
  std::string fpsText;                            // as given
};

// The camera and --size, --pixel-format and --fps, as capture and preview take them.
class TypeArguments {
 public:
  void add(CLI::App& command);
  // After the parse: the usage error's text, or empty.
  std::string check();
  const TypeRequest& request() const { return request_; }

 private:
  CameraArguments camera_;
  TypeRequest request_;
  std::string size_, fps_;
};

// The camera and the type a capture reads.
struct CaptureChoice {
  CameraEntry entry;
  std::string name;  // in quotes, for messages
  std::vector<NativeFormatInfo> formats;
  std::pair<UINT32, UINT32> size;
  TypePlan plan;
  // Why the platform's reader delivers instead of ICameraMf; empty: ICameraMf does.
  std::string readerReason;
};

// Finds the camera and chooses the type to read, as the request asks. On failure prints why and
// returns the exit status.
int chooseCapture(const Context& context, const TypeRequest& request, CaptureChoice* choice);

// "640x480".
std::string sizeText(UINT32 width, UINT32 height);
// "YUY2 640x480 (native, 30/1 fps)" or "RGB32 32x24 (converted from MJPG, 15/1 fps)".
std::string planText(const TypePlan& plan, const std::vector<NativeFormatInfo>& formats);
// The frames per second of a native type; 0 when it tells none.
double framesPerSecond(const NativeFormatInfo& format);
// How frames of `subtype` lie in memory.
PixelLayout layoutOf(const GUID& subtype);
std::string lowercase(std::string text);

// The reader of a capture: ICameraMf, or the platform's source reader where the library's rule
// cannot reach the chosen camera or type.
class CaptureReader {
 public:
  CaptureReader(const CaptureChoice& choice, SampleCallback callback)
      : choice_(choice), callback_(callback) {}

  bool viaLibrary() const { return choice_.readerReason.empty(); }
  // ICameraMf's instance, before the frames' state is shared; false when it failed (told).
  bool create() {
    if (!viaLibrary()) return true;
    HRESULT hr = CreateCameraMfInstance(camera_.put());
    if (FAILED(hr)) return reportFailure("CreateCameraMfInstance", hr), false;
    hr = camera_->Initialize(static_cast<INT32>(choice_.size.first),
                             static_cast<INT32>(choice_.size.second), callback_);
    if (FAILED(hr)) return reportFailure("ICameraMf::Initialize", hr), false;
    return true;
  }
  HRESULT start(std::string* what) {
    if (!viaLibrary())
      return reader_.start(choice_.entry.mfDevice.get(), static_cast<DWORD>(choice_.plan.native),
                           choice_.plan.toRgb32, callback_, what);
    *what = "ICameraMf::StartCapture(" + choice_.name + ") at " +
            sizeText(choice_.size.first, choice_.size.second);
    return camera_->StartCapture(choice_.entry.name.c_str());
  }
  HRESULT stop() {
    const HRESULT hr = viaLibrary() ? camera_->StopCapture() : reader_.stop();
    camera_ = nullptr;
    return hr;
  }
  const char* stopName() const {
    return viaLibrary() ? "ICameraMf::StopCapture" : "IMFMediaSource::Shutdown";
  }

 private:
  const CaptureChoice& choice_;
  const SampleCallback callback_;
  ComPtr<ICameraMf> camera_;
  PlatformReader reader_;
};

}  // namespace zulcam
