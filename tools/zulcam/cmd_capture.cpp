// zulcam capture: frames through ICameraMf and IBufferLock, written as image files.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <signal.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "commands.h"
#include "errors.h"
#include "formats.h"
#include "image_writer.h"
#include "progress.h"
#include "text.h"

namespace zulcam {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kDefaultFrames = 30;
// Frames waiting to be written; the callback waits when the writer falls this far behind.
constexpr size_t kQueueLimit = 8;
// How long a frame may take to arrive before the capture counts as failed.
constexpr auto kFrameTimeout = std::chrono::seconds(5);

// What the library will deliver for a requested size: the first YUY2 native type of exactly that
// size, else RGB32 converted from a native type of that size.
struct ChosenType {
  PixelLayout layout = PixelLayout::Rgb32;
  UINT32 fpsNumerator = 0, fpsDenominator = 0;
  bool sizeOffered = false;  // some native type has the size
};

ChosenType predictType(const std::vector<NativeFormatInfo>& formats, UINT32 width, UINT32 height) {
  ChosenType chosen;
  for (const auto& format : formats) {
    if (format.width != width || format.height != height) continue;
    if (!chosen.sizeOffered && format.fpsNumerator && format.fpsDenominator) {
      chosen.fpsNumerator = *format.fpsNumerator;
      chosen.fpsDenominator = *format.fpsDenominator;
    }
    chosen.sizeOffered = true;
    if (IsEqualGUID(format.subtype, MFVideoFormat_YUY2)) {
      chosen.layout = PixelLayout::Yuy2;
      chosen.fpsNumerator = format.fpsNumerator.value_or(0);
      chosen.fpsDenominator = format.fpsDenominator.value_or(0);
      return chosen;
    }
  }
  return chosen;
}

// The default size: the first YUY2 native type's, else the first native type's that has one.
std::optional<std::pair<UINT32, UINT32>> defaultSize(const std::vector<NativeFormatInfo>& formats) {
  for (const auto& format : formats)
    if (IsEqualGUID(format.subtype, MFVideoFormat_YUY2) && format.width && format.height)
      return std::pair(*format.width, *format.height);
  for (const auto& format : formats)
    if (format.width && format.height) return std::pair(*format.width, *format.height);
  return std::nullopt;
}

std::string sizeList(const std::vector<NativeFormatInfo>& formats) {
  std::vector<std::string> sizes;
  for (const auto& format : formats) {
    if (!format.width || !format.height) continue;
    const std::string size = std::to_string(*format.width) + "x" + std::to_string(*format.height);
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
  }
  std::string text;
  for (const auto& size : sizes) text += (text.empty() ? "" : ", ") + size;
  return text.empty() ? "none" : text;
}

// Where the frames go.
class OutputPlan {
 public:
  // Empty string on success, else what is wrong with the path.
  std::string prepare(const std::string& output, std::optional<ImageFormat> format,
                      std::optional<unsigned> frames) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool directory = output.back() == '/' || fs::is_directory(fs::path(output), ec);
    if (format) {
      format_ = *format;
    } else {
      const std::string extension = directory ? "" : fs::path(output).extension().string();
      format_ = extension == ".ppm"   ? ImageFormat::Ppm
                : extension == ".y4m" ? ImageFormat::Y4m
                : extension == ".raw" ? ImageFormat::Raw
                                      : ImageFormat::Png;
    }
    if (directory) {
      fs::create_directories(fs::path(output), ec);
      if (ec) return "cannot create the directory " + output + ": " + ec.message();
      directory_ = fs::path(output);
      if (format_ == ImageFormat::Y4m) single_ = (directory_ / "capture.y4m").string();
    } else if (format_ == ImageFormat::Y4m || format_ == ImageFormat::Raw ||
               (frames && *frames == 1)) {
      single_ = output;
    } else {
      const fs::path path(output);
      stem_ = (path.parent_path() / path.stem()).string();
      extension_ = path.has_extension() ? path.extension().string()
                                        : std::string(".") + extensionOf(format_);
    }
    return {};
  }

  ImageFormat format() const { return format_; }
  bool singleFile() const { return !single_.empty(); }
  const std::string& singlePath() const { return single_; }
  std::string framePath(unsigned index) const {
    char number[16];
    std::snprintf(number, sizeof number, "%04u", index);
    if (!directory_.empty())
      return (directory_ / ("frame-" + std::string(number) + "." + extensionOf(format_))).string();
    return stem_ + "-" + number + extension_;
  }

 private:
  ImageFormat format_ = ImageFormat::Png;
  std::filesystem::path directory_;
  std::string single_;
  std::string stem_, extension_;
};

struct QueuedFrame {
  unsigned index;
  Frame frame;
};

// State shared by the host's sample callback (on the media framework's threads) and the tool's
// thread. The callback takes no context argument, so one capture runs at a time through a global.
struct CaptureState {
  // Set before the capture starts, read-only after.
  UINT32 width = 0, height = 0;
  PixelLayout layout = PixelLayout::Rgb32;
  LONG defaultStride = 0;
  unsigned goalFrames = 0;
  double goalSeconds = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<QueuedFrame> queue;
  bool finished = false;  // no more frames wanted: the callback answers with a failure
  bool stopped = false;   // the tool gave up (write error, timeout): queued frames are dropped
  bool timedOut = false;
  HRESULT error = S_OK;
  std::string errorWhat;
  unsigned delivered = 0;
  LONG stride = 0;  // of the first frame, from Lock
  LONGLONG firstTimestamp = 0, lastTimestamp = 0;
  Clock::time_point started, firstArrival, lastArrival;
  UINT32 dropped = 0, corrupted = 0;  // the device's counts, as the last sample carries them
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The capture the callback serves. Shared, so that a delivery still on its way when the capture
// ends finds its state alive (and sees it finished).
std::mutex gCaptureMutex;
std::shared_ptr<CaptureState> gCapture;

void setCapture(std::shared_ptr<CaptureState> state) {
  std::lock_guard lock(gCaptureMutex);
  gCapture = std::move(state);
}

std::shared_ptr<CaptureState> currentCapture() {
  std::lock_guard lock(gCaptureMutex);
  return gCapture;
}
std::atomic<bool> gInterrupted{false};

void onInterrupt(int) { gInterrupted = true; }

// Copies the frame's rows out of the sample's buffer while it is locked.
HRESULT copyFrame(CaptureState& state, IMFSample* sample, Frame* frame, LONG* strideOut,
                  std::string* what) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = sample->GetBufferByIndex(0, buffer.put());
  if (FAILED(hr)) return *what = "IMFSample::GetBufferByIndex", hr;
  ComPtr<IBufferLock> lock;
  hr = CreateBufferLockInstance(buffer.get(), lock.put());
  if (FAILED(hr)) return *what = "CreateBufferLockInstance", hr;
  BYTE* scanLine0 = nullptr;
  LONG stride = 0;
  hr = lock->Lock(state.defaultStride, state.height, &scanLine0, &stride);
  if (FAILED(hr)) return *what = "IBufferLock::Lock", hr;
  const size_t row = rowBytes(state.layout, state.width);
  const size_t pitch = static_cast<size_t>(stride < 0 ? -static_cast<LONGLONG>(stride) : stride);
  if (!scanLine0 || pitch < row) {
    lock->Unlock();
    *what = "IBufferLock::Lock (stride " + std::to_string(stride) + " is shorter than a row of " +
            std::to_string(row) + " bytes)";
    return E_UNEXPECTED;
  }
  // Never read past the buffer: its length must cover every row the stride reaches.
  DWORD length = 0;
  const size_t needed = pitch * (state.height - 1) + row;
  if (SUCCEEDED(buffer->GetCurrentLength(&length)) && length > 0 && length < needed) {
    lock->Unlock();
    *what = "IMFMediaBuffer::GetCurrentLength (" + std::to_string(length) + " bytes, a " +
            std::to_string(state.width) + "x" + std::to_string(state.height) + " frame needs " +
            std::to_string(needed) + ")";
    return MF_E_BUFFERTOOSMALL;
  }
  frame->layout = state.layout;
  frame->width = state.width;
  frame->height = state.height;
  frame->pixels.resize(row * state.height);
  for (UINT32 y = 0; y < state.height; ++y)
    std::memcpy(frame->pixels.data() + y * row,
                scanLine0 + static_cast<LONGLONG>(y) * static_cast<LONGLONG>(stride), row);
  lock->Unlock();
  *strideOut = stride;
  return S_OK;
}

// The host's SampleCallback: runs on a media framework thread for every completed read.
HRESULT onSample(HRESULT status, DWORD /*streamIndex*/, DWORD /*streamFlags*/, LONGLONG timestamp,
                 IMFSample* sample) {
  const std::shared_ptr<CaptureState> state = currentCapture();
  if (!state) return E_ABORT;
  {
    std::lock_guard lock(state->mutex);
    if (state->finished || state->stopped) return E_ABORT;
    if (FAILED(status)) {
      state->error = status;
      state->errorWhat = "reading a frame";
      state->finished = true;
      state->changed.notify_all();
      return status;
    }
  }
  if (!sample) return S_OK;  // a stream tick carries no frame

  Frame frame;
  LONG stride = 0;
  std::string what;
  HRESULT hr = S_OK;
  try {
    hr = copyFrame(*state, sample, &frame, &stride, &what);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
    what = "copying a frame";
  }
  frame.timestamp = timestamp;

  std::unique_lock lock(state->mutex);
  if (FAILED(hr)) {
    state->error = hr;
    state->errorWhat = what;
    state->finished = true;
    state->changed.notify_all();
    return hr;
  }
  state->changed.wait(
      lock, [&] { return state->queue.size() < kQueueLimit || state->stopped || state->finished; });
  if (state->stopped || state->finished) return E_ABORT;
  const auto now = Clock::now();
  // A duration takes the frames whose time stamps fall within it, counted from the first frame's;
  // by arrival it ends a second later at the latest, for a camera whose stamps do not advance.
  if (state->goalSeconds > 0 && state->delivered > 0 &&
      (static_cast<double>(timestamp - state->firstTimestamp) / 1e7 >= state->goalSeconds ||
       seconds(now - state->firstArrival) >= state->goalSeconds + 1.0)) {
    state->finished = true;
    state->changed.notify_all();
    return E_ABORT;
  }
  if (state->delivered == 0) {
    state->firstArrival = now;
    state->firstTimestamp = timestamp;
    state->stride = stride;
  }
  state->lastArrival = now;
  state->lastTimestamp = timestamp;
  sample->GetUINT32(ZULSampleExtension_DroppedFrames, &state->dropped);
  sample->GetUINT32(ZULSampleExtension_CorruptedFrames, &state->corrupted);
  ++state->delivered;
  try {
    state->queue.push_back({state->delivered - 1, std::move(frame)});
  } catch (const std::bad_alloc&) {
    state->error = E_OUTOFMEMORY;
    state->errorWhat = "queueing a frame";
    state->finished = true;
  }
  if (state->goalFrames > 0 && state->delivered >= state->goalFrames) state->finished = true;
  state->changed.notify_all();
  return state->finished ? E_ABORT : S_OK;
}

// Writes the queued frames as they come; returns an error text or empty.
class FrameSink {
 public:
  FrameSink(const OutputPlan* plan, UINT32 fpsNumerator, UINT32 fpsDenominator)
      : plan_(plan), fpsNumerator_(fpsNumerator), fpsDenominator_(fpsDenominator) {}
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  ~FrameSink() {
    if (raw_) std::fclose(raw_);
  }

  // Whether several threads may write at once: each frame goes to a file of its own.
  bool parallel() const { return plan_ && !plan_->singleFile(); }

  // Writes frame number `index`. Thread-safe when parallel(); otherwise called from one thread,
  // in frame order.
  std::string write(const Frame& frame, unsigned index) {
    if (!plan_) return {};
    const std::string path = plan_->singleFile() ? plan_->singlePath() : plan_->framePath(index);
    std::string error;
    switch (plan_->format()) {
      case ImageFormat::Png:
        error = writePng(path, frame);
        break;
      case ImageFormat::Ppm:
        error = writePpm(path, frame);
        break;
      case ImageFormat::Y4m:
        if (index == 0) error = y4m_.open(path, frame, fpsNumerator_, fpsDenominator_);
        if (error.empty()) error = y4m_.write(frame);
        break;
      case ImageFormat::Raw:
        if (plan_->singleFile()) {
          if (!raw_ && !(raw_ = std::fopen(path.c_str(), "wb")))
            return "cannot create " + path + ": " + std::strerror(errno);
          error = appendRaw(raw_, path, frame);
        } else {
          FILE* file = std::fopen(path.c_str(), "wb");
          if (!file) return "cannot create " + path + ": " + std::strerror(errno);
          error = appendRaw(file, path, frame);
          if (std::fclose(file) != 0 && error.empty()) error = "cannot write " + path;
        }
        break;
    }
    if (error.empty()) {
      std::lock_guard lock(mutex_);
      ++frames_;
      lastIndex_ = std::max(lastIndex_, index);
    }
    return error;
  }

  std::string close() {
    std::string error = y4m_.close();
    if (raw_ && std::fclose(raw_) != 0 && error.empty())
      error = "cannot write " + plan_->singlePath();
    raw_ = nullptr;
    return error;
  }

  // The files written: how many, the first and the last. Call once the writers have finished.
  unsigned files() const { return plan_ && frames_ > 0 ? (parallel() ? frames_ : 1) : 0; }
  std::string first() const { return parallel() ? plan_->framePath(0) : plan_->singlePath(); }
  std::string last() const {
    return parallel() ? plan_->framePath(lastIndex_) : plan_->singlePath();
  }

 private:
  const OutputPlan* plan_;
  UINT32 fpsNumerator_, fpsDenominator_;
  Y4mWriter y4m_;
  FILE* raw_ = nullptr;
  std::mutex mutex_;
  unsigned frames_ = 0;
  unsigned lastIndex_ = 0;
};

HRESULT defaultStrideOf(PixelLayout layout, UINT32 width, UINT32 height, LONG* stride) {
  ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(type.put());
  if (FAILED(hr)) return hr;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE,
                layout == PixelLayout::Yuy2 ? MFVideoFormat_YUY2 : MFVideoFormat_RGB32);
  type->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(width) << 32) | height);
  return GetDefaultImageStride(type.get(), stride);
}

std::string timestampText(LONGLONG hundredNs) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(hundredNs) / 1e7);
  return text;
}

}  // namespace

int runCapture(const Context& context, const CaptureOptions& options) {
  MediaFrameworkScope mf;
  if (FAILED(mf.status())) return reportFailure("MFStartup", mf.status());

  const std::u16string name = toUtf16(options.camera);
  std::vector<NativeFormatInfo> formats;
  bool found = false;
  HRESULT hr = readNativeFormats(name, &formats, &found);
  if (!found) return reportCameraNotInMediaFoundation(options.camera);
  if (FAILED(hr))
    return reportFailure("reading the native formats of " + inQuotes(options.camera), hr);

  std::pair<UINT32, UINT32> size;
  if (options.size) {
    size = *options.size;
  } else if (auto fallback = defaultSize(formats)) {
    size = *fallback;
  } else {
    return reportError(inQuotes(options.camera) + " has no native format with a frame size");
  }
  if (size.first == 0 || size.second == 0)
    return reportError(inQuotes(options.camera) + " has no native format with a frame size");
  const ChosenType chosen = predictType(formats, size.first, size.second);

  OutputPlan plan;
  const bool writing = options.output.has_value();
  if (writing) {
    if (options.output->empty()) return reportError("--output: the path is empty", kExitUsage);
    const std::string problem = plan.prepare(*options.output, options.format, options.frames);
    if (!problem.empty()) return reportError(problem);
  }

  const auto shared = std::make_shared<CaptureState>();
  CaptureState& state = *shared;
  state.width = size.first;
  state.height = size.second;
  state.layout = chosen.layout;
  state.goalSeconds = options.seconds.value_or(0);
  state.goalFrames = options.seconds ? 0 : options.frames.value_or(kDefaultFrames);
  hr = defaultStrideOf(state.layout, state.width, state.height, &state.defaultStride);
  if (FAILED(hr)) return reportFailure("GetDefaultImageStride", hr);

  ComPtr<ICameraMf> camera;
  hr = CreateCameraMfInstance(camera.put());
  if (FAILED(hr)) return reportFailure("CreateCameraMfInstance", hr);
  hr = camera->Initialize(static_cast<INT32>(state.width), static_cast<INT32>(state.height),
                          &onSample);
  if (FAILED(hr)) return reportFailure("ICameraMf::Initialize", hr);

  struct sigaction action = {}, previous = {};
  action.sa_handler = &onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous);
  gInterrupted = false;
  setCapture(shared);
  state.started = Clock::now();

  hr = camera->StartCapture(name.c_str());
  int status = kExitOk;
  FrameSink sink(writing ? &plan : nullptr, chosen.fpsNumerator, chosen.fpsDenominator);
  std::string writeError;
  if (FAILED(hr)) {
    status = reportFailure("ICameraMf::StartCapture(" + inQuotes(options.camera) + ") at " +
                               std::to_string(state.width) + "x" + std::to_string(state.height),
                           hr, "native sizes: " + sizeList(formats));
  } else {
    // Trace lines share standard error with the bar, which would cut through them.
    ProgressBar progress(stderr,
                         stderrIsTerminal() && !context.options.quiet && !context.options.trace,
                         state.goalFrames, state.goalSeconds);
    // Writers take frames off the queue: several at once when each frame has its own file (a
    // large PNG takes longer to encode than a frame lasts), else one, in frame order.
    const unsigned writerCount =
        sink.parallel() ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 1u;
    std::vector<std::thread> writers;
    for (unsigned i = 0; i < writerCount; ++i) {
      writers.emplace_back([&state, &sink, &writeError] {
        std::unique_lock lock(state.mutex);
        for (;;) {
          state.changed.wait(
              lock, [&] { return !state.queue.empty() || state.finished || state.stopped; });
          if (state.stopped || state.queue.empty()) return;  // queue empty: finished
          QueuedFrame item = std::move(state.queue.front());
          state.queue.pop_front();
          state.changed.notify_all();
          lock.unlock();
          std::string error = sink.write(item.frame, item.index);
          lock.lock();
          if (!error.empty() && writeError.empty()) {
            writeError = std::move(error);
            state.stopped = true;
            state.changed.notify_all();
          }
        }
      });
    }
    std::unique_lock lock(state.mutex);
    auto lastProgress = Clock::now();
    for (;;) {
      state.changed.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return state.finished || state.stopped || gInterrupted; });
      const auto now = Clock::now();
      if (state.delivered > 0) lastProgress = state.lastArrival;
      const double elapsed = state.delivered ? seconds(now - state.firstArrival) : 0.0;
      const double fps = state.delivered > 1 ? (state.delivered - 1) /
                                                   seconds(state.lastArrival - state.firstArrival)
                                             : 0.0;
      progress.update(state.delivered, fps, elapsed);
      if (state.stopped) break;
      if (gInterrupted) {  // keep what has arrived: the writers finish the queue
        state.finished = true;
        state.changed.notify_all();
        break;
      }
      if (state.finished) break;
      if (now - lastProgress > kFrameTimeout && now - state.started > kFrameTimeout) {
        state.stopped = true;
        state.changed.notify_all();
        state.timedOut = true;
        break;
      }
    }
    lock.unlock();
    for (auto& writer : writers) writer.join();
    const double fps = state.delivered > 1
                           ? (state.delivered - 1) / seconds(state.lastArrival - state.firstArrival)
                           : 0.0;
    progress.update(state.delivered, fps,
                    state.delivered ? seconds(state.lastArrival - state.firstArrival) : 0.0, true);
    progress.finish();
  }
  const HRESULT stop = camera->StopCapture();
  setCapture(nullptr);
  sigaction(SIGINT, &previous, nullptr);
  camera = nullptr;
  if (status != kExitOk) return status;

  if (const std::string closeError = sink.close(); writeError.empty()) writeError = closeError;
  if (!writeError.empty()) return reportError(writeError);
  if (FAILED(stop)) return reportFailure("ICameraMf::StopCapture", stop);
  if (FAILED(state.error)) return reportFailure(state.errorWhat, state.error);
  if (state.timedOut)
    return reportError("no frame arrived from " + inQuotes(options.camera) + " for 5 s");
  if (gInterrupted && !context.options.quiet) std::fprintf(context.out, "Interrupted.\n");
  if (state.delivered == 0) return reportError("no frame arrived from " + inQuotes(options.camera));

  if (context.options.quiet) return kExitOk;
  // The rate by the camera's time stamps, and by when the frames reached the callback.
  const double span = seconds(state.lastArrival - state.firstArrival);
  const double byArrival = state.delivered > 1 && span > 0 ? (state.delivered - 1) / span : 0.0;
  const double stampSpan = static_cast<double>(state.lastTimestamp - state.firstTimestamp) / 1e7;
  const double byStamps =
      state.delivered > 1 && stampSpan > 0 ? (state.delivered - 1) / stampSpan : 0.0;
  std::string typeText = std::string(state.layout == PixelLayout::Yuy2 ? "YUY2" : "RGB32") + " " +
                         std::to_string(state.width) + "x" + std::to_string(state.height);
  typeText += state.layout == PixelLayout::Yuy2 ? " (native" : " (converted from a native type";
  if (chosen.fpsNumerator && chosen.fpsDenominator)
    typeText += ", " + std::to_string(chosen.fpsNumerator) + "/" +
                std::to_string(chosen.fpsDenominator) + " fps";
  typeText += ")";
  std::fprintf(context.out, "Captured %u frames from %s.\n", state.delivered,
               inQuotes(options.camera).c_str());
  Table summary;
  summary.addRow({"frames:", std::to_string(state.delivered)});
  char rate[96];
  std::snprintf(rate, sizeof rate, "%.2f fps by time stamps, %.2f fps by arrival", byStamps,
                byArrival);
  summary.addRow({"frame rate:", rate});
  summary.addRow({"type:", typeText});
  summary.addRow({"stride:", std::to_string(state.stride) + " bytes (default " +
                                 std::to_string(state.defaultStride) + ")"});
  summary.addRow({"device:", std::to_string(state.dropped) + " frames dropped, " +
                                 std::to_string(state.corrupted) + " corrupted buffers"});
  summary.addRow({"time stamps:", "first " + timestampText(state.firstTimestamp) + ", last " +
                                      timestampText(state.lastTimestamp)});
  if (sink.files() == 1) {
    summary.addRow({"written:", sink.first()});
  } else if (sink.files() > 1) {
    summary.addRow({"written:", sink.first() + " ... " + sink.last() + " (" +
                                    std::to_string(sink.files()) + " files)"});
  } else {
    summary.addRow({"written:", "nothing (no --output)"});
  }
  std::fputs(summary.render("  ").c_str(), context.out);
  return kExitOk;
}

}  // namespace zulcam
