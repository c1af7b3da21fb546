// zulcam preview: the camera's frames in a window (SDL2, as ffplay and libcamera's cam show
// them), with the camera's name, the delivered type and the measured rate in its title.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "capture_choice.h"
#include "commands.h"
#include "errors.h"
#include "interrupt.h"
#include "locked_image.h"
#include "sdl_library.h"
#include "text.h"

namespace zulcam {

namespace {

using Clock = std::chrono::steady_clock;

// How long a frame may take before the preview says it waits for one.
constexpr auto kStallNotice = std::chrono::seconds(5);
// The window's title is rewritten this often, with the rate over the frames since.
constexpr auto kTitleInterval = std::chrono::milliseconds(500);

// The latest frame, handed from the sample callback to the window's thread: a frame that comes
// while the window has not shown the one before replaces it (a preview shows the newest).
struct LatestFrame {
  std::mutex mutex;
  std::vector<BYTE> pixels;  // top-down rows at `pitch`, planes after the first
  LONG pitch = 0;
  bool fresh = false;
  unsigned arrived = 0;
  HRESULT error = S_OK;  // the stream's failure, or a frame that could not be read
  std::string errorWhat;
  bool stopped = false;  // the window is closing: the callback answers with a failure

  // What the callback needs to read a frame, set before reading starts.
  UINT32 width = 0, height = 0;
  PixelLayout layout = PixelLayout::Rgb32;
  LONG defaultStride = 0;

  const Wakeup wakeup;  // the window's thread, told of a frame, a failure and a signal
};

std::mutex gLatestMutex;
std::shared_ptr<LatestFrame> gLatest;

// The bytes of a frame's planes at `pitch` bytes a row of the first one.
size_t planeBytes(PixelLayout layout, UINT32 height, size_t pitch) {
  const bool planar = layout == PixelLayout::Nv12 || layout == PixelLayout::I420;
  return pitch * height + (planar ? pitch * ((height + 1) / 2) : 0);
}

// Copies the frame in `sample` into `latest` (under its lock), through IBufferLock as a host does.
HRESULT copyFrame(LatestFrame& latest, IMFSample* sample, std::string* what) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = sample->GetBufferByIndex(0, buffer.put());
  if (FAILED(hr)) return *what = "IMFSample::GetBufferByIndex", hr;
  LockedImage image;
  hr = image.lock(buffer.get(), {latest.layout, latest.width, latest.height, latest.defaultStride},
                  what);
  if (FAILED(hr)) return hr;
  const BYTE* top = image.scanLine0();
  const LONG stride = image.stride();
  const size_t pitch = image.pitch();
  try {
    std::lock_guard guard(latest.mutex);
    // Every byte the planes reach, and no more: the last row's padding may not be there.
    const size_t reached = bytesReached(latest.layout, latest.width, latest.height, pitch);
    latest.pixels.resize(std::max(planeBytes(latest.layout, latest.height, pitch), reached));
    if (stride > 0) {
      std::memcpy(latest.pixels.data(), top, reached);
    } else {  // a bottom-up RGB image: its rows, top first
      const size_t row = rowBytes(latest.layout, latest.width);
      for (UINT32 y = 0; y < latest.height; ++y)
        std::memcpy(latest.pixels.data() + y * pitch, top + static_cast<LONGLONG>(y) * stride, row);
    }
    latest.pitch = static_cast<LONG>(pitch);
    latest.fresh = true;
    ++latest.arrived;
  } catch (const std::bad_alloc&) {
    return *what = "copying a frame", E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT onPreviewSample(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample* sample) {
  std::shared_ptr<LatestFrame> latest;
  {
    std::lock_guard guard(gLatestMutex);
    latest = gLatest;
  }
  if (!latest) return E_ABORT;
  std::string what = "reading a frame";
  HRESULT hr = status;
  if (SUCCEEDED(hr) && sample) hr = copyFrame(*latest, sample, &what);
  {
    std::lock_guard guard(latest->mutex);
    if (latest->stopped) return E_ABORT;
    if (FAILED(hr) && SUCCEEDED(latest->error)) {
      latest->error = hr;
      latest->errorWhat = what;
    }
  }
  latest->wakeup.signal();
  return FAILED(hr) ? hr : S_OK;
}

// The SDL texture format of a delivered layout; 0 when SDL has none (compressed frames).
Uint32 textureFormat(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Yuy2:
      return SDL_PIXELFORMAT_YUY2;
    case PixelLayout::Nv12:
      return SDL_PIXELFORMAT_NV12;
    case PixelLayout::I420:
      return SDL_PIXELFORMAT_IYUV;
    case PixelLayout::Rgb32:
      return SDL_PIXELFORMAT_XRGB8888;  // B, G, R, X in memory
    default:
      return 0;
  }
}

// SDL's window, renderer and texture, released in order. SDL itself stays initialised until the
// process ends (right after the preview): SDL_Quit would unload the X libraries it opened, whose
// allocations a leak checker then cannot tell from leaks; the exit closes the display too.
struct Window {
  const SdlLibrary* sdl = nullptr;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  ~Window() {
    if (texture) sdl->DestroyTexture(texture);
    if (renderer) sdl->DestroyRenderer(renderer);
    if (window) sdl->DestroyWindow(window);
  }
};

// Opens the window; on failure tells why and returns the exit status.
int openWindow(const CaptureChoice& choice, Uint32 format, Window* out) {
  std::string why;
  out->sdl = sdlLibrary(&why);
  if (!out->sdl) return reportError("cannot open a window: SDL2 cannot be loaded: " + why);
  const SdlLibrary* sdl = out->sdl;
  if (sdl->Init(SDL_INIT_VIDEO) != 0)
    return reportError(std::string("cannot open a window: ") + sdl->GetError() +
                       " (preview needs a display: DISPLAY or WAYLAND_DISPLAY)");
  // Without a display SDL falls back to drivers that show nothing; a window nobody sees is no
  // preview, unless SDL_VIDEODRIVER asked for one.
  const char* driver = sdl->GetCurrentVideoDriver();
  const std::string chosen = driver ? driver : "";
  if ((chosen == "offscreen" || chosen == "dummy" || chosen == "evdev") &&
      !std::getenv("SDL_VIDEODRIVER"))
    return reportError("cannot open a window: no display (DISPLAY or WAYLAND_DISPLAY is not set)");
  const int width = static_cast<int>(choice.size.first);
  const int height = static_cast<int>(choice.size.second);
  out->window = sdl->CreateWindow("zulcam preview", SDL_WINDOWPOS_UNDEFINED,
                                  SDL_WINDOWPOS_UNDEFINED, width, height, SDL_WINDOW_RESIZABLE);
  if (out->window) out->renderer = sdl->CreateRenderer(out->window, -1, 0);
  if (out->renderer)
    out->texture =
        sdl->CreateTexture(out->renderer, format, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!out->texture) return reportError(std::string("cannot open a window: ") + sdl->GetError());
  sdl->RenderSetLogicalSize(out->renderer, width, height);  // the picture keeps its aspect
  return kExitOk;
}

// Shows the frame in `latest` when it is new; false when SDL failed (told).
bool showFrame(LatestFrame& latest, Window& window) {
  const SdlLibrary* sdl = window.sdl;
  {
    std::lock_guard guard(latest.mutex);
    if (!latest.fresh) return true;
    latest.fresh = false;
    const BYTE* pixels = latest.pixels.data();
    const int pitch = latest.pitch;
    const size_t lumaBytes = static_cast<size_t>(pitch) * latest.height;
    int result = 0;
    if (latest.layout == PixelLayout::Nv12) {
      result =
          sdl->UpdateNVTexture(window.texture, nullptr, pixels, pitch, pixels + lumaBytes, pitch);
    } else if (latest.layout == PixelLayout::I420) {
      const BYTE* u = pixels + lumaBytes;
      const BYTE* v = u + static_cast<size_t>(pitch / 2) * ((latest.height + 1) / 2);
      result =
          sdl->UpdateYUVTexture(window.texture, nullptr, pixels, pitch, u, pitch / 2, v, pitch / 2);
    } else {
      result = sdl->UpdateTexture(window.texture, nullptr, pixels, pitch);
    }
    if (result != 0) return reportError(std::string("showing a frame: ") + sdl->GetError()), false;
  }
  sdl->RenderClear(window.renderer);
  sdl->RenderCopy(window.renderer, window.texture, nullptr, nullptr);
  sdl->RenderPresent(window.renderer);
  return true;
}

// Whether the user closed the window (its button, Esc or q).
bool closeAsked(const SdlLibrary* sdl) {
  SDL_Event event;
  while (sdl->PollEvent(&event)) {
    if (event.type == SDL_QUIT) return true;
    if (event.type == SDL_KEYDOWN &&
        (event.key.keysym.sym == SDLK_ESCAPE || event.key.keysym.sym == SDLK_q))
      return true;
  }
  return false;
}

struct PreviewOptions {
  TypeRequest type;
  std::optional<unsigned> frames;  // --frames N: close after N frames shown
  std::optional<double> seconds;   // --seconds S
};

// The preview's loop on the window's thread: frames shown as they come, the title's rate, the
// window's events. Returns the exit status.
int showFrames(const Context& context, const PreviewOptions& options, const CaptureChoice& choice,
               LatestFrame& latest, Window& window) {
  const std::string type = planText(choice.plan, choice.formats);
  const auto start = Clock::now();
  auto titleAt = start;
  unsigned shown = 0, titleFrames = 0;
  bool stallTold = false;
  auto lastFrame = start;
  for (;;) {
    if (closeAsked(window.sdl) || interruptSignal()) break;
    {
      std::lock_guard guard(latest.mutex);
      if (FAILED(latest.error))
        return reportFailure(latest.errorWhat + " from " + choice.name, latest.error);
    }
    const bool fresh = [&] {
      std::lock_guard guard(latest.mutex);
      return latest.fresh;
    }();
    if (fresh) {
      if (!showFrame(latest, window)) return kExitFailure;
      ++shown;
      lastFrame = Clock::now();
      if (options.frames && shown >= *options.frames) break;
    }
    const auto now = Clock::now();
    if (options.seconds && std::chrono::duration<double>(now - start).count() >= *options.seconds)
      break;
    if (now - titleAt >= kTitleInterval) {
      const double rate =
          (shown - titleFrames) / std::chrono::duration<double>(now - titleAt).count();
      char title[512];
      std::snprintf(title, sizeof title, "%s - %s - %.1f fps - zulcam preview", choice.name.c_str(),
                    type.c_str(), rate);
      window.sdl->SetWindowTitle(window.window, title);
      titleAt = now;
      titleFrames = shown;
    }
    if (!stallTold && now - lastFrame > kStallNotice && !context.options.quiet) {
      std::fprintf(context.err, "zulcam: waiting for a frame from %s\n", choice.name.c_str());
      stallTold = true;
    }
    // Woken by the next frame; the events are looked at every 10 ms meanwhile.
    latest.wakeup.wait(std::chrono::milliseconds(10));
  }
  if (!context.options.quiet)
    std::fprintf(context.out, "Showed %u %s from %s (%s).\n", shown,
                 shown == 1 ? "frame" : "frames", choice.name.c_str(), type.c_str());
  return kExitOk;
}

int runPreview(const Context& context, PreviewOptions options) {
  MediaFrameworkScope mf;
  if (FAILED(mf.status())) return reportFailure("MFStartup", mf.status());
  // A window shows raw frames: a compressed type is shown converted to RGB32.
  CaptureChoice choice;
  if (int status = chooseCapture(context, options.type, &choice); status != kExitOk) return status;
  if (textureFormat(layoutOf(choice.plan.delivered)) == 0) {
    options.type.pixelFormat = "RGB32";
    choice = CaptureChoice{};
    if (int status = chooseCapture(context, options.type, &choice); status != kExitOk)
      return status;
  }
  const auto latest = std::make_shared<LatestFrame>();
  latest->width = choice.size.first;
  latest->height = choice.size.second;
  latest->layout = layoutOf(choice.plan.delivered);
  HRESULT hr =
      defaultStrideOf(choice.plan.delivered, latest->width, latest->height, &latest->defaultStride);
  if (FAILED(hr)) return reportFailure("GetDefaultImageStride", hr);

  Window window;
  if (int status = openWindow(choice, textureFormat(latest->layout), &window); status != kExitOk)
    return status;
  CaptureReader reader(choice, &onPreviewSample);
  if (!reader.create()) return kExitFailure;
  {
    std::lock_guard guard(gLatestMutex);
    gLatest = latest;
  }
  InterruptHandlers handlers(&latest->wakeup);
  std::string startWhat;
  hr = reader.start(&startWhat);
  int status = kExitFailure;
  if (FAILED(hr))
    reportFailure(startWhat, hr, isInUse(hr) ? "the camera is in use by another program" : "");
  else
    status = showFrames(context, options, choice, *latest, window);
  {
    std::lock_guard guard(latest->mutex);
    latest->stopped = true;
  }
  const HRESULT stop = reader.stop();
  {
    std::lock_guard guard(gLatestMutex);
    gLatest = nullptr;
  }
  if (status == kExitOk && FAILED(stop) && stop != MF_E_SHUTDOWN)
    return reportFailure(reader.stopName(), stop);
  return status;
}

class PreviewCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    type_.add(command);
    auto* frames =
        command.add_option("--frames", frames_, "Close the window after this many frames")
            ->check(CLI::Range(1u, 1000000u));
    command.add_option("--seconds", seconds_, "Close the window after this long")
        ->check(CLI::Range(0.001, 86400.0))
        ->excludes(frames);
    command.footer(
        "The window shows the frames at the camera's rate; its title names the camera, the\n"
        "delivered type and the measured rate. Esc, q or closing the window ends it; a\n"
        "compressed type is shown converted to RGB32.\n"
        "\n"
        "Examples:\n"
        "  zulcam --machine virtual preview \"Integrated Camera\" --seconds 2\n"
        "  zulcam --machine virtual preview -c 1 --pixel-format NV12 --frames 30");
  }
  std::string checkUsage() override {
    if (std::string problem = type_.check(); !problem.empty()) return problem;
    options_.type = type_.request();
    if (frames_ > 0) options_.frames = frames_;
    if (seconds_ > 0) options_.seconds = seconds_;
    return {};
  }
  int run(const Context& context) override { return runPreview(context, options_); }

 private:
  TypeArguments type_;
  PreviewOptions options_;
  unsigned frames_ = 0;
  double seconds_ = 0;
};

}  // namespace

std::unique_ptr<Command> makePreviewCommand() { return std::make_unique<PreviewCommand>(); }

}  // namespace zulcam
