// zulcam capture: frames through ICameraMf and IBufferLock, written as image files.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "capture_choice.h"
#include "command_line.h"
#include "commands.h"
#include "errors.h"
#include "formats.h"
#include "formats/pixel_formats.h"
#include "image_writer.h"
#include "interrupt.h"
#include "locked_image.h"
#include "platform_reader.h"
#include "progress.h"
#include "readings.h"
#include "text.h"

namespace zulcam {

namespace {

using Clock = std::chrono::steady_clock;

struct CaptureOptions {
  TypeRequest type;                       // the camera, --size, --pixel-format, --fps
  std::optional<unsigned> frames;         // --frames N
  std::optional<double> seconds;          // --seconds S
  std::optional<double> timeout;          // --timeout S
  std::optional<std::string> output;      // --output PATH
  std::optional<ImageFormat> fileFormat;  // --file-format
  bool overwrite = false;                 // -y
  bool neverOverwrite = false;            // -n
  bool json = false;                      // --json: the summary as one JSON document
};

// The device's own counts since the stream started, as a sample carries them: frames it dropped
// (gaps in its frame sequence) and buffers it returned corrupted.
struct StreamCounts {
  UINT32 dropped = 0;
  UINT32 corrupted = 0;
};

// Reads the counts that the sample carries; false when it carries none.
bool readStreamCounts(IMFSample* sample, StreamCounts* counts) {
  // A device that counts them attaches its dropped frames and corrupted buffers to each sample.
  UINT32 dropped = 0, corrupted = 0;
  if (FAILED(sample->GetUINT32(ZULSampleExtension_DroppedFrames, &dropped))) return false;
  if (FAILED(sample->GetUINT32(ZULSampleExtension_CorruptedFrames, &corrupted))) return false;
  counts->dropped = dropped;
  counts->corrupted = corrupted;
  return true;
}

constexpr unsigned kDefaultFrames = 30;
// Frames waiting to be written; the callback waits when the writer falls this far behind.
constexpr size_t kQueueLimit = 8;
// The writers are woken when this many frames wait, or on their tick: a batch per wake-up rather
// than a thread wake-up per frame. The tick bounds how long a frame waits to be written.
constexpr size_t kWriteBatch = 4;
constexpr auto kWriteTick = std::chrono::milliseconds(40);
// How long a frame may take to arrive before the capture counts as failed, at least; a slow
// camera gets kTimeoutFrames of its frame intervals.
constexpr double kMinimumTimeoutSeconds = 5.0;
constexpr double kTimeoutFrames = 4.0;
// How often the tool's thread redraws the progress bar, when there is one.
constexpr auto kProgressTick = std::chrono::milliseconds(100);
// How long after the first frame arrivals are read from the precise clock.
constexpr auto kPreciseArrivals = std::chrono::seconds(1);

// Whether `path` is the file that standard output writes to (/dev/stdout, a pipe's name, ...).
bool isStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat named = {}, out = {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
         named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

std::optional<ImageFormat> formatOfExtension(const std::string& extension) {
  const std::string lower = lowercase(extension);
  if (lower == ".png") return ImageFormat::Png;
  if (lower == ".ppm") return ImageFormat::Ppm;
  if (lower == ".y4m") return ImageFormat::Y4m;
  if (lower == ".raw") return ImageFormat::Raw;
  return std::nullopt;
}

// What to do with a file that exists already.
enum class Overwrite { Refuse, Always, Never };  // default, -y, -n

// Tells whether an existing `path` may be written; empty when it may.
std::string overwriteProblem(const std::string& path, Overwrite overwrite) {
  std::error_code ec;
  if (overwrite == Overwrite::Always || !std::filesystem::is_regular_file(path, ec)) return {};
  if (overwrite == Overwrite::Never) return path + " exists (-n never overwrites)";
  return path + " exists; -y overwrites it";
}

// Where the frames go.
class OutputPlan {
 public:
  // Empty string on success, else what is wrong with the path; *usage tells that the command line
  // is at fault.
  std::string prepare(const std::string& output, std::optional<ImageFormat> format,
                      std::optional<unsigned> frames, Overwrite overwrite, bool* usage) {
    namespace fs = std::filesystem;
    overwrite_ = overwrite;
    *usage = true;
    std::error_code ec;
    if (isStandardOutput(output)) {
      format_ = format.value_or(ImageFormat::Y4m);
      if (format_ != ImageFormat::Y4m && format_ != ImageFormat::Raw)
        return "--output " + output + ": standard output takes a stream, y4m or raw";
      single_ = "-";
      toStandardOutput_ = true;
      return {};
    }
    const bool directory = output.back() == '/' || fs::is_directory(fs::path(output), ec);
    // A device or a pipe by name takes the stream as it comes, like standard output.
    const bool special = !directory && fs::exists(fs::path(output), ec) &&
                         !fs::is_regular_file(fs::path(output), ec);
    if (format) {
      format_ = *format;
    } else if (!directory && fs::path(output).has_extension()) {
      const std::string extension = fs::path(output).extension().string();
      const auto known = formatOfExtension(extension);
      if (!known)
        return "--output " + output + ": unknown extension " + extension +
               " (known: .png, .ppm, .y4m, .raw; or choose with --file-format)";
      format_ = *known;
    } else {
      format_ = ImageFormat::Png;
    }
    *usage = false;
    if (directory) {
      // Only the named directory is made, as ffmpeg makes no missing parents: a mistyped path
      // does not grow a tree of directories.
      const fs::path named = fs::path(output).lexically_normal();
      const fs::path parent = (named.has_filename() ? named : named.parent_path()).parent_path();
      if (!fs::is_directory(named, ec)) {
        if (!parent.empty() && !fs::is_directory(parent, ec))
          return "cannot create the directory " + output + ": " + parent.string() +
                 " does not exist";
        fs::create_directory(named, ec);
        if (ec) return "cannot create the directory " + output + ": " + ec.message();
      }
      directory_ = fs::path(output);
      if (format_ == ImageFormat::Y4m) single_ = (directory_ / "capture.y4m").string();
    } else if (special || format_ == ImageFormat::Y4m || format_ == ImageFormat::Raw ||
               (frames && *frames == 1)) {
      single_ = output;
    } else {
      const fs::path path(output);
      stem_ = (path.parent_path() / path.stem()).string();
      extension_ = path.has_extension() ? path.extension().string()
                                        : std::string(".") + extensionOf(format_);
    }
    return overwriteProblem(singleFile() ? single_ : framePath(0), overwrite_);
  }

  ImageFormat format() const { return format_; }
  Overwrite overwrite() const { return overwrite_; }
  bool toStandardOutput() const { return toStandardOutput_; }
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
  Overwrite overwrite_ = Overwrite::Refuse;
  bool toStandardOutput_ = false;
  std::filesystem::path directory_;
  std::string single_;
  std::string stem_, extension_;
};

// Writes the frames, copied ones off the queue (write) or a raw stream's from the device's buffer
// (writeRuns); each returns an error text or empty.
class FrameSink {
 public:
  FrameSink(const OutputPlan* plan, UINT32 fpsNumerator, UINT32 fpsDenominator)
      : plan_(plan), fpsNumerator_(fpsNumerator), fpsDenominator_(fpsDenominator) {}
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  ~FrameSink() { (void)closeRaw(); }

  // Whether several threads may write at once: each frame goes to a file of its own.
  bool parallel() const { return plan_ && !plan_->singleFile(); }

  // Writes frame number `index`. Thread-safe when parallel(); otherwise called from one thread,
  // in frame order.
  std::string write(const Frame& frame, unsigned index) {
    if (!plan_) return {};
    const std::string path = plan_->singleFile() ? plan_->singlePath() : plan_->framePath(index);
    std::string error;
    if (parallel() && index > 0) {
      // The first file was checked before the capture; a later one may have been there too.
      error = overwriteProblem(path, plan_->overwrite());
      if (!error.empty()) return error;
    }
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
          error = openRaw();
          if (error.empty()) error = appendRaw(raw_, path, frame);
        } else {
          FILE* file = std::fopen(path.c_str(), "wb");
          if (!file) return "cannot create " + path + ": " + std::strerror(errno);
          error = appendRaw(file, path, frame);
          if (std::fclose(file) != 0 && error.empty()) error = "cannot write " + path;
        }
        break;
    }
    if (error.empty()) counted(index);
    return error;
  }

  // Whether raw frames go from the device's buffer straight to the file, in the callback, with no
  // copy and no writer thread: one raw stream that is not a pipe or a socket. Their reader may take
  // the data in bursts, which the queue of copied frames rides out.
  bool writesInPlace() const {
    if (!plan_ || plan_->format() != ImageFormat::Raw || !plan_->singleFile()) return false;
    struct stat status {};
    const int result = plan_->toStandardOutput() ? fstat(STDOUT_FILENO, &status)
                                                 : stat(plan_->singlePath().c_str(), &status);
    return result != 0 || (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode));
  }

  // Writes frame `index`, the bytes of `runs` in order, to the raw stream (writesInPlace()).
  // The runs are consumed. Called from one thread at a time, in frame order.
  std::string writeRuns(std::vector<iovec>& runs, unsigned index) {
    if (std::string error = openRaw(); !error.empty()) return error;
    const int fd = fileno(raw_);
    for (size_t next = 0; next < runs.size();) {
      const int count = static_cast<int>(std::min<size_t>(runs.size() - next, IOV_MAX));
      ssize_t written = ::writev(fd, &runs[next], count);
      if (written < 0 && errno == EINTR) continue;
      if (written == 0) errno = EIO;  // nothing taken: not to be tried forever
      if (written <= 0) return "cannot write " + plan_->singlePath() + ": " + std::strerror(errno);
      for (; next < runs.size() && static_cast<size_t>(written) >= runs[next].iov_len; ++next)
        written -= static_cast<ssize_t>(runs[next].iov_len);
      if (written > 0) {  // a short write ends inside this run
        runs[next].iov_base = static_cast<BYTE*>(runs[next].iov_base) + written;
        runs[next].iov_len -= static_cast<size_t>(written);
      }
    }
    counted(index);
    return {};
  }

  std::string close() {
    std::string error = y4m_.close();
    if (!closeRaw() && error.empty()) error = "cannot write " + plan_->singlePath();
    return error;
  }

  // Frames written so far. Thread-safe.
  unsigned framesWritten() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // The files written: how many, the first and the last. Call once the writers have finished.
  unsigned files() const { return plan_ && frames_ > 0 ? (parallel() ? frames_ : 1) : 0; }
  std::string first() const { return parallel() ? plan_->framePath(0) : shownPath(); }
  std::string last() const { return parallel() ? plan_->framePath(lastIndex_) : shownPath(); }

 private:
  std::string shownPath() const {
    return plan_->toStandardOutput() ? "standard output" : plan_->singlePath();
  }
  // The raw stream, opened at its first frame. Unbuffered: whole frames are written, one write
  // each, not the buffer's pieces of them.
  std::string openRaw() {
    if (raw_) return {};
    raw_ = plan_->toStandardOutput() ? stdout : std::fopen(plan_->singlePath().c_str(), "wb");
    if (!raw_) return "cannot create " + plan_->singlePath() + ": " + std::strerror(errno);
    std::setvbuf(raw_, nullptr, _IONBF, 0);
    return {};
  }
  void counted(unsigned index) {
    std::lock_guard lock(mutex_);
    ++frames_;
    lastIndex_ = std::max(lastIndex_, index);
  }
  bool closeRaw() {
    if (!raw_) return true;
    const bool ok = raw_ == stdout ? std::fflush(raw_) == 0 : std::fclose(raw_) == 0;
    raw_ = nullptr;
    return ok;
  }

  const OutputPlan* plan_;
  UINT32 fpsNumerator_, fpsDenominator_;
  Y4mWriter y4m_;
  FILE* raw_ = nullptr;
  std::mutex mutex_;
  unsigned frames_ = 0;
  unsigned lastIndex_ = 0;
};

struct QueuedFrame {
  unsigned index;
  Frame frame;
};

// State shared by the sample callback (on the media framework's threads, or the platform
// reader's) and the tool's thread. The callback takes no context argument, so one capture runs
// at a time through a global.
struct CaptureState {
  // Set before the capture starts, read-only after.
  UINT32 width = 0, height = 0;
  PixelLayout layout = PixelLayout::Rgb32;
  LONG defaultStride = 0;
  unsigned goalFrames = 0;
  double goalSeconds = 0;
  bool keepFrames = false;  // copy the pixels out: there is an output to write them to
  // Or write them from the device's buffer in the callback (FrameSink::writesInPlace), to this.
  FrameSink* inPlace = nullptr;
  std::vector<iovec> runs;  // the bytes of the frame being written in place

  std::mutex mutex;
  // The writers and the callback wait on `changed` (a frame queued, room in the queue, the end);
  // the tool's thread on `wakeup` while frames arrive and on `ended` for a frame being written
  // in place: a frame that is not written wakes no thread.
  std::condition_variable changed;
  std::condition_variable ended;
  std::deque<QueuedFrame> queue;
  // Pixel buffers the writers are done with, for the next frames' copies (no allocation, no
  // zero-filling per frame).
  std::vector<std::vector<BYTE>> spare;
  bool finished = false;  // no more frames wanted: the callback answers with a failure
  bool stopped = false;   // the tool gave up (write error, timeout): queued frames are dropped
  bool timedOut = false;
  HRESULT error = S_OK;
  std::string errorWhat;
  std::string writeError;       // the first frame that could not be written
  bool writingInPlace = false;  // the callback is writing a frame: the sink stays open
  bool streamFailed = false;    // the error is the read's own status, not the tool's handling
  unsigned delivered = 0;
  LONG stride = 0;  // of the first frame, from Lock
  LONGLONG firstTimestamp = 0, lastTimestamp = 0;
  Clock::time_point started, firstArrival, lastArrival;
  std::optional<StreamCounts> counts;  // the device's counts, as the last sample carries them

  const Wakeup wakeup;  // the tool's thread's, told of the end too

  // After `finished` or `stopped` was set, with `mutex` held.
  void notifyEnd() {
    changed.notify_all();
    ended.notify_all();
    wakeup.signal();
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The steady clock's time as of the kernel's last tick, a few milliseconds behind at most: read
// in the vDSO whatever the clock source, where a precise reading is a system call on some (a VM's
// HPET).
Clock::time_point coarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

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

// Calls visit(address, length) for the frame's bytes in a locked buffer, in the order a frame
// holds them (Frame: each plane's rows without padding). Rows that follow one another in memory
// come as one run: a frame whose pitch is its row is a single run.
template <class Visit>
void forEachRun(const CaptureState& state, const BYTE* scanLine0, LONG stride, Visit visit) {
  const BYTE* runStart = nullptr;
  size_t runLength = 0;
  auto add = [&](const BYTE* row, size_t length) {
    if (runStart && row == runStart + runLength) {
      runLength += length;
      return;
    }
    if (runStart) visit(runStart, runLength);
    runStart = row;
    runLength = length;
  };
  const size_t row = rowBytes(state.layout, state.width);
  for (UINT32 y = 0; y < state.height; ++y) add(scanLine0 + static_cast<LONGLONG>(y) * stride, row);
  if (state.layout == PixelLayout::Nv12 || state.layout == PixelLayout::I420) {
    const size_t pitch = static_cast<size_t>(stride);
    const size_t halfWidth = (static_cast<size_t>(state.width) + 1) / 2;
    const size_t halfHeight = (static_cast<size_t>(state.height) + 1) / 2;
    const BYTE* chroma = scanLine0 + pitch * state.height;
    if (state.layout == PixelLayout::Nv12) {
      for (size_t y = 0; y < halfHeight; ++y) add(chroma + y * pitch, halfWidth * 2);
    } else {
      for (size_t plane = 0; plane < 2; ++plane) {
        const BYTE* in = chroma + plane * (pitch / 2) * halfHeight;
        for (size_t y = 0; y < halfHeight; ++y) add(in + y * (pitch / 2), halfWidth);
      }
    }
  }
  if (runStart) visit(runStart, runLength);
}

// A frame's buffer kept locked while its bytes are written in place; unlocked when it goes.
struct LockedFrame {
  ComPtr<IMFMediaBuffer> buffer;  // locked with its own Lock (a compressed frame)
  LockedImage image;              // or through IBufferLock
  ~LockedFrame() {
    if (buffer) buffer->Unlock();
  }
};

// Locks the frame's buffer as a host does (IBufferLock for pixels, the buffer's own Lock for a
// compressed frame) and learns the stride. When `frame` is given, copies the frame out; when
// `held` is, keeps the buffer locked there and lists the frame's bytes in state.runs.
HRESULT readFrame(CaptureState& state, IMFSample* sample, Frame* frame, LockedFrame* held,
                  LONG* strideOut, std::string* what) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = sample->GetBufferByIndex(0, buffer.put());
  if (FAILED(hr)) return *what = "IMFSample::GetBufferByIndex", hr;
  if (state.layout == PixelLayout::Bytes) {
    if (!frame && !held) return S_OK;
    BYTE* data = nullptr;
    DWORD length = 0;
    hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return *what = "IMFMediaBuffer::Lock", hr;
    if (held) {
      state.runs.assign(1, iovec{data, length});
      held->buffer = std::move(buffer);
      return S_OK;
    }
    frame->pixels.assign(data, data + length);
    buffer->Unlock();
    frame->layout = state.layout;
    frame->width = state.width;
    frame->height = state.height;
    return S_OK;
  }
  LockedImage image;
  hr = image.lock(buffer.get(), {state.layout, state.width, state.height, state.defaultStride},
                  what);
  if (FAILED(hr)) return hr;
  const BYTE* scanLine0 = image.scanLine0();
  const LONG stride = image.stride();
  *strideOut = stride;
  if (held) {
    state.runs.clear();
    forEachRun(state, scanLine0, stride, [&](const BYTE* run, size_t bytes) {
      state.runs.push_back(iovec{const_cast<BYTE*>(run), bytes});
    });
    held->image = std::move(image);
    return S_OK;
  }
  if (frame) {
    frame->layout = state.layout;
    frame->width = state.width;
    frame->height = state.height;
    frame->pixels.resize(frameBytes(state.layout, state.width, state.height));
    BYTE* out = frame->pixels.data();
    forEachRun(state, scanLine0, stride, [&](const BYTE* run, size_t bytes) {
      std::memcpy(out, run, bytes);
      out += bytes;
    });
  }
  return S_OK;
}

// Ends the capture with a failure: the stream's own (`stream`) or the tool's handling of a frame.
// With state.mutex held.
HRESULT failCapture(CaptureState& state, HRESULT hr, std::string what, bool stream) {
  state.error = hr;
  state.errorWhat = std::move(what);
  state.streamFailed = stream;
  state.finished = true;
  state.notifyEnd();
  return hr;
}

// Reads the frame's bytes as the capture needs them: copied out (an output that is not written in
// place), held locked (written in place), or only its stride, for the first frame's summary.
HRESULT takeFrame(CaptureState& state, IMFSample* sample, bool first, Frame* frame,
                  LockedFrame* held, LONG* stride, std::string* what) {
  const bool inPlace = state.inPlace != nullptr;
  if (state.keepFrames) {  // a spare buffer's pixels, so that a copy allocates nothing
    std::lock_guard lock(state.mutex);
    if (!state.spare.empty()) {
      frame->pixels = std::move(state.spare.back());
      state.spare.pop_back();
    }
  }
  try {
    if (first || state.keepFrames || inPlace)
      return readFrame(state, sample, state.keepFrames ? frame : nullptr, inPlace ? held : nullptr,
                       stride, what);
  } catch (const std::bad_alloc&) {
    *what = "copying a frame";
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// When the frame arrived. Read precisely where the rate by arrival needs it: the first frame,
// the last of a frame count, and any in the first kPreciseArrivals (a shorter capture's span).
// Later arrivals, which only keep the timeout and the progress going, are read from the coarse
// clock: a capture stopped by time or Ctrl-C then ends its span up to a tick (4 ms) early, 0.4%
// of a second at most. With state.mutex held.
Clock::time_point arrivalTime(const CaptureState& state) {
  const auto now = coarseNow();
  if (state.delivered == 0 || now - state.firstArrival < kPreciseArrivals ||
      (state.goalFrames > 0 && state.delivered + 1 >= state.goalFrames))
    return Clock::now();
  return now;
}

// Whether a capture by time has all its frames: those whose time stamps fall within it, counted
// from the first frame's; by arrival it ends a second later at the latest, for a camera whose
// stamps do not advance. With state.mutex held.
bool durationReached(const CaptureState& state, LONGLONG timestamp, Clock::time_point now) {
  return state.goalSeconds > 0 && state.delivered > 0 &&
         (static_cast<double>(timestamp - state.firstTimestamp) / 1e7 >= state.goalSeconds ||
          seconds(now - state.firstArrival) >= state.goalSeconds + 1.0);
}

// Writes the frame being delivered from the device's buffer, outside the lock (which the tool's
// thread takes for its progress; it waits for writingInPlace to clear before it closes the sink).
// False when the capture ends (a write failed, or it stopped meanwhile).
bool writeInPlace(CaptureState& state, std::unique_lock<std::mutex>& lock) {
  state.writingInPlace = true;
  const unsigned index = state.delivered - 1;
  lock.unlock();
  std::string error = state.inPlace->writeRuns(state.runs, index);
  lock.lock();
  state.writingInPlace = false;
  if (!error.empty()) {
    if (state.writeError.empty()) state.writeError = std::move(error);
    state.stopped = true;
  }
  if (!state.stopped && !state.finished) return true;
  state.notifyEnd();
  return false;
}

// The sample callback: runs for every completed read, on a media framework thread (ICameraMf) or
// the platform reader's thread.
HRESULT onSample(HRESULT status, DWORD /*streamIndex*/, DWORD /*streamFlags*/, LONGLONG timestamp,
                 IMFSample* sample) {
  const std::shared_ptr<CaptureState> state = currentCapture();
  if (!state) return E_ABORT;
  bool first = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->finished || state->stopped) return E_ABORT;
    first = state->delivered == 0;
    if (FAILED(status))
      return failCapture(*state, status, "reading frame " + std::to_string(state->delivered + 1),
                         true);
  }
  if (!sample) return S_OK;  // a stream tick carries no frame
  StreamCounts counts;
  const bool counted = readStreamCounts(sample, &counts);
  Frame frame;
  LockedFrame held;
  LONG stride = 0;
  std::string what;
  const HRESULT hr = takeFrame(*state, sample, first, &frame, &held, &stride, &what);
  frame.timestamp = timestamp;

  std::unique_lock lock(state->mutex);
  if (counted) state->counts = counts;
  if (FAILED(hr)) return failCapture(*state, hr, what, false);
  state->changed.wait(
      lock, [&] { return state->queue.size() < kQueueLimit || state->stopped || state->finished; });
  if (state->stopped || state->finished) return E_ABORT;
  const auto now = arrivalTime(*state);
  if (durationReached(*state, timestamp, now)) {
    state->finished = true;
    state->notifyEnd();
    return E_ABORT;
  }
  if (state->delivered == 0) {
    state->firstArrival = now;
    state->firstTimestamp = timestamp;
    state->stride = stride;
  }
  state->lastArrival = now;
  state->lastTimestamp = timestamp;
  ++state->delivered;
  if (state->keepFrames) {
    try {
      state->queue.push_back({state->delivered - 1, std::move(frame)});
    } catch (const std::bad_alloc&) {
      state->error = E_OUTOFMEMORY;
      state->errorWhat = "queueing a frame";
      state->finished = true;
    }
  }
  if (state->inPlace && !writeInPlace(*state, lock)) return E_ABORT;
  if (state->goalFrames > 0 && state->delivered >= state->goalFrames) state->finished = true;
  if (state->finished)
    state->notifyEnd();
  else if (state->keepFrames && state->queue.size() >= kWriteBatch)
    state->changed.notify_all();
  return state->finished ? E_ABORT : S_OK;
}

std::string timestampText(LONGLONG hundredNs) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(hundredNs) / 1e7);
  return text;
}

// Where the frames go, checked before the camera starts. On failure prints why and returns the
// exit status.
int prepareOutput(const CaptureOptions& options, const TypePlan& plan, OutputPlan* output) {
  if (!options.output) return kExitOk;
  if (options.output->empty()) return reportError("--output: the path is empty", kExitUsage);
  bool usage = false;
  const std::string problem = output->prepare(*options.output, options.fileFormat, options.frames,
                                              options.neverOverwrite ? Overwrite::Never
                                              : options.overwrite    ? Overwrite::Always
                                                                     : Overwrite::Refuse,
                                              &usage);
  if (!problem.empty()) return reportError(problem, usage ? kExitUsage : kExitFailure);
  if (!hasPixels(layoutOf(plan.delivered)) && output->format() != ImageFormat::Raw)
    return reportError(
        subtypeName(plan.delivered) + " frames are written as they come only: --file-format raw",
        kExitUsage);
  return kExitOk;
}

// Takes copied frames off the queue and writes them, until the capture ends or stops.
void writeQueuedFrames(CaptureState& state, FrameSink& sink) {
  std::unique_lock lock(state.mutex);
  for (;;) {
    // Woken for a batch or the end; on each tick whatever has arrived is written.
    while (state.queue.empty() && !state.finished && !state.stopped)
      state.changed.wait_for(lock, kWriteTick);
    if (state.stopped || state.queue.empty()) return;  // queue empty: finished
    QueuedFrame item = std::move(state.queue.front());
    state.queue.pop_front();
    state.changed.notify_all();
    lock.unlock();
    std::string error = sink.write(item.frame, item.index);
    lock.lock();
    if (state.spare.size() < kQueueLimit) {
      try {
        state.spare.push_back(std::move(item.frame.pixels));
      } catch (const std::bad_alloc&) {
      }
    }
    if (!error.empty() && state.writeError.empty()) {
      state.writeError = std::move(error);
      state.stopped = true;
      state.notifyEnd();
    }
  }
}

double arrivalRate(const CaptureState& state) {
  return state.delivered > 1
             ? (state.delivered - 1) / seconds(state.lastArrival - state.firstArrival)
             : 0.0;
}

// While frames arrive: redraws the progress, and ends the capture at its end, a stop, Ctrl-C or
// SIGTERM (returned: the signal) or the timeout. Returns once the writers are done.
int waitForFrames(const Context& context, CaptureState& state, FrameSink& sink, double timeout) {
  // Trace lines share standard error with the bar, which would cut through them.
  ProgressBar progress(stderr,
                       stderrIsTerminal() && !context.options.quiet && !context.options.trace,
                       state.goalFrames, state.goalSeconds);
  // Writers take frames off the queue: several at once when each frame has its own file (a
  // large PNG takes longer to encode than a frame lasts), else one, in frame order.
  const unsigned writerCount =
      sink.parallel() ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 1u;
  std::vector<std::thread> writers;
  for (unsigned i = 0; state.keepFrames && i < writerCount; ++i)
    writers.emplace_back([&state, &sink] { writeQueuedFrames(state, sink); });
  int interruptedBy = 0;
  std::unique_lock lock(state.mutex);
  auto lastProgress = Clock::now();
  for (;;) {
    if (!state.finished && !state.stopped && !interruptSignal()) {
      // Until the next redraw; without a bar, until the timeout could have passed.
      auto wait = kProgressTick;
      if (!progress.enabled() && state.wakeup.valid()) {
        const double left = timeout - seconds(Clock::now() - lastProgress);
        wait = std::chrono::milliseconds(
            static_cast<int>(std::clamp(std::ceil(left * 1000.0), 0.0, 10000.0)) + 1);
      }
      lock.unlock();
      state.wakeup.wait(wait);
      lock.lock();
    }
    const auto now = Clock::now();
    if (state.delivered > 0) lastProgress = state.lastArrival;
    progress.update(state.delivered, arrivalRate(state),
                    state.delivered ? seconds(now - state.firstArrival) : 0.0);
    if (state.stopped || state.finished) break;
    if (interruptSignal()) {  // keep what has arrived: the writers finish the queue
      interruptedBy = interruptSignal();
      state.finished = true;
      state.changed.notify_all();
      break;
    }
    if (seconds(now - lastProgress) > timeout && seconds(now - state.started) > timeout) {
      state.stopped = true;
      state.changed.notify_all();
      state.timedOut = true;
      break;
    }
  }
  // A frame being written in place finishes before the sink closes.
  state.ended.wait(lock, [&] { return !state.writingInPlace; });
  lock.unlock();
  for (auto& writer : writers) writer.join();
  progress.update(state.delivered, arrivalRate(state),
                  state.delivered ? seconds(state.lastArrival - state.firstArrival) : 0.0, true);
  progress.finish();
  return interruptedBy;
}

// What a capture delivered, for its summary.
struct CaptureResult {
  const CaptureChoice* choice;
  const CaptureState* state;
  const FrameSink* sink;
  bool viaLibrary;
  bool interrupted;
};

// The rate by the camera's time stamps and by when the frames reached the callback; 0 for one
// frame.
std::pair<double, double> measuredRates(const CaptureState& state) {
  const double span = seconds(state.lastArrival - state.firstArrival);
  const double byArrival = state.delivered > 1 && span > 0 ? (state.delivered - 1) / span : 0.0;
  const double stampSpan = static_cast<double>(state.lastTimestamp - state.firstTimestamp) / 1e7;
  const double byStamps =
      state.delivered > 1 && stampSpan > 0 ? (state.delivered - 1) / stampSpan : 0.0;
  return {byStamps, byArrival};
}

void printSummary(FILE* report, const CaptureResult& result) {
  const CaptureState& state = *result.state;
  const FrameSink& sink = *result.sink;
  const auto [byStamps, byArrival] = measuredRates(state);
  std::fprintf(report, "Captured %u %s from %s.\n", state.delivered,
               state.delivered == 1 ? "frame" : "frames", result.choice->name.c_str());
  Table summary;
  summary.addRow({"frames:", std::to_string(state.delivered)});
  if (state.delivered > 1) {
    char rate[96];
    std::snprintf(rate, sizeof rate, "%.2f fps by time stamps, %.2f fps by arrival", byStamps,
                  byArrival);
    summary.addRow({"frame rate:", rate});
  } else {
    summary.addRow({"frame rate:", "- (one frame)"});
  }
  summary.addRow({"type:", planText(result.choice->plan, result.choice->formats)});
  summary.addRow({"read by:", result.viaLibrary ? "ICameraMf" : "the platform's source reader"});
  if (hasPixels(state.layout))
    summary.addRow({"stride:", std::to_string(state.stride) + " bytes (default " +
                                   std::to_string(state.defaultStride) + ")"});
  if (state.counts)
    summary.addRow({"device:", std::to_string(state.counts->dropped) + " frames dropped, " +
                                   std::to_string(state.counts->corrupted) + " corrupted buffers"});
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
  std::fputs(summary.render("  ").c_str(), report);
}

// The summary as one JSON document (keys in README.md).
void printJsonSummary(FILE* report, const CaptureResult& result) {
  const CaptureState& state = *result.state;
  const FrameSink& sink = *result.sink;
  const CaptureChoice& choice = *result.choice;
  const NativeFormatInfo& native = choice.formats[choice.plan.native];
  const auto [byStamps, byArrival] = measuredRates(state);
  Json device = nullptr;
  if (state.counts)
    device = Json{{"dropped", state.counts->dropped}, {"corrupted", state.counts->corrupted}};
  Json written = nullptr;
  if (sink.files() > 0)
    written = Json{{"files", sink.files()}, {"first", sink.first()}, {"last", sink.last()}};
  const Json summary = {
      {"camera", {{"number", choice.entry.number}, {"name", toUtf8(choice.entry.name)}}},
      {"frames", state.delivered},
      {"frameRate", {{"byTimestamps", byStamps}, {"byArrival", byArrival}}},
      {"delivered",
       {{"subtype", subtypeName(choice.plan.delivered)},
        {"width", choice.plan.width},
        {"height", choice.plan.height},
        {"converted", choice.plan.toRgb32}}},
      {"native", formatJson(native)},
      {"readBy", result.viaLibrary ? "ICameraMf" : "source reader"},
      {"stride", hasPixels(state.layout) ? Json(state.stride) : Json(nullptr)},
      {"defaultStride", hasPixels(state.layout) ? Json(state.defaultStride) : Json(nullptr)},
      {"device", device},
      {"timestamps",
       {{"first", static_cast<double>(state.firstTimestamp) / 1e7},
        {"last", static_cast<double>(state.lastTimestamp) / 1e7}}},
      {"written", written},
      {"interrupted", result.interrupted},
  };
  std::fprintf(report, "%s\n", dumpJson(summary).c_str());
}

// After the frames: a failure of the stream, a write, the stop or the wait, told with how far
// the capture got (returned: its status), or kExitOk.
int reportEnd(const CaptureChoice& choice, CaptureState& state, FrameSink& sink, bool writing,
              HRESULT stop, const char* stopName, double timeout) {
  std::string writeError = std::move(state.writeError);
  if (const std::string closeError = sink.close(); writeError.empty()) writeError = closeError;
  // What had been captured when the capture failed: a failure report says how far it got.
  std::string progressText =
      std::to_string(state.delivered) + (state.delivered == 1 ? " frame" : " frames") + " arrived";
  if (writing) progressText += ", " + std::to_string(sink.framesWritten()) + " written";
  if (state.counts)
    progressText += ", the device counts " + std::to_string(state.counts->dropped) +
                    " frames dropped and " + std::to_string(state.counts->corrupted) +
                    " corrupted buffers";
  if (!writeError.empty()) return reportError(writeError + "; " + progressText);
  if (FAILED(state.error)) {
    const std::string what =
        state.streamFailed ? state.errorWhat + " from " + choice.name : state.errorWhat;
    return reportFailure(what, state.error, progressText);
  }
  if (FAILED(stop) && stop != MF_E_SHUTDOWN) return reportFailure(stopName, stop);
  if (state.timedOut) {
    char waited[32];
    std::snprintf(waited, sizeof waited, "%.1f s", timeout);
    return reportError("no frame arrived from " + choice.name + " for " + waited +
                       " (--timeout); " + progressText);
  }
  return kExitOk;
}

int runCapture(const Context& context, const CaptureOptions& options) {
  MediaFrameworkScope mf;
  if (FAILED(mf.status())) return reportFailure("MFStartup", mf.status());
  CaptureChoice choice;
  if (int status = chooseCapture(context, options.type, &choice); status != kExitOk) return status;
  OutputPlan output;
  if (int status = prepareOutput(options, choice.plan, &output); status != kExitOk) return status;
  const bool writing = options.output.has_value();
  // The report goes where the frames do not.
  FILE* report = writing && output.toStandardOutput() ? context.err : context.out;

  const auto shared = std::make_shared<CaptureState>();
  CaptureState& state = *shared;
  state.width = choice.size.first;
  state.height = choice.size.second;
  state.layout = layoutOf(choice.plan.delivered);
  state.goalSeconds = options.seconds.value_or(0);
  state.goalFrames = options.seconds ? 0 : options.frames.value_or(kDefaultFrames);
  if (hasPixels(state.layout)) {
    const HRESULT hr =
        defaultStrideOf(choice.plan.delivered, state.width, state.height, &state.defaultStride);
    if (FAILED(hr)) return reportFailure("GetDefaultImageStride", hr);
  }
  const NativeFormatInfo& native = choice.formats[choice.plan.native];
  const double nativeFps = framesPerSecond(native);
  const double timeout = options.timeout.value_or(
      std::max(kMinimumTimeoutSeconds, nativeFps > 0 ? kTimeoutFrames / nativeFps : 0.0));

  CaptureReader reader(choice, &onSample);
  if (!reader.create()) return kExitFailure;
  if (!reader.viaLibrary() && !context.options.quiet)
    std::fprintf(context.err, "Reading through the platform's source reader: %s\n",
                 choice.readerReason.c_str());

  std::optional<InterruptHandlers> handlers(std::in_place, &state.wakeup);
  FrameSink sink(writing ? &output : nullptr, native.fpsNumerator.value_or(0),
                 native.fpsDenominator.value_or(0));
  if (sink.writesInPlace())
    state.inPlace = &sink;
  else
    state.keepFrames = writing;
  setCapture(shared);
  state.started = Clock::now();

  std::string startWhat;
  const HRESULT started = reader.start(&startWhat);
  int interruptedBy = 0;  // the signal that ended the capture before its count or time
  if (SUCCEEDED(started)) interruptedBy = waitForFrames(context, state, sink, timeout);
  const HRESULT stop = reader.stop();
  setCapture(nullptr);
  handlers.reset();
  // (The formats read may be a part of the camera's: the scan stops at the type it needs.)
  if (FAILED(started))
    return reportFailure(startWhat, started,
                         isInUse(started) ? "the camera is in use by another program" : "");
  if (int status = reportEnd(choice, state, sink, writing, stop, reader.stopName(), timeout);
      status != kExitOk)
    return status;

  // Interrupted before its count or time: the summary of what arrived, and the shell's status
  // of the signal (130 for Ctrl-C, 143 for SIGTERM), as ffmpeg and cam end.
  const int finalStatus = interruptedBy ? 128 + interruptedBy : kExitOk;
  if (interruptedBy && !context.options.quiet && !options.json)
    std::fprintf(report, "Interrupted.\n");
  if (state.delivered == 0) {
    const int failed = reportError("no frame arrived from " + choice.name);
    return interruptedBy ? finalStatus : failed;
  }
  const CaptureResult result{&choice, &state, &sink, reader.viaLibrary(), interruptedBy != 0};
  if (options.json)
    printJsonSummary(report, result);
  else if (!context.options.quiet)
    printSummary(report, result);
  return finalStatus;
}

std::optional<ImageFormat> parseFileFormat(const std::string& text) {
  if (text == "png") return ImageFormat::Png;
  if (text == "ppm") return ImageFormat::Ppm;
  if (text == "y4m") return ImageFormat::Y4m;
  if (text == "raw") return ImageFormat::Raw;
  return std::nullopt;
}

class CaptureCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override;
  std::string checkUsage() override;
  int run(const Context& context) override {
    options_.json = context.options.json;
    return runCapture(context, options_);
  }

 private:
  TypeArguments type_;
  CaptureOptions options_;
  std::string fileFormat_, output_;
  unsigned frames_ = 0;
  double seconds_ = 0, timeout_ = 0;
};

void CaptureCommand::addOptions(CLI::App& command) {
  type_.add(command);
  auto* framesOption = command.add_option("--frames", frames_, "Number of frames (default 30)")
                           ->check(CLI::Range(1u, 1000000u));
  command.add_option("--seconds", seconds_, "Capture for this long instead of a frame count")
      ->check(CLI::Range(0.001, 86400.0))
      ->excludes(framesOption);
  command
      .add_option("--timeout", timeout_,
                  "Seconds to wait for a frame before the capture fails (default: four frame "
                  "intervals of the chosen type, at least 5)")
      ->check(CLI::Range(0.001, 86400.0));
  command
      .add_option("--output", output_,
                  "Where to write: a directory (ending in '/' or existing; only the last part "
                  "is made) gets one file per frame, frame-0000.png..., or capture.y4m; a file "
                  "name gets the frames (numbered when there are several images); '-' is "
                  "standard output (a y4m or raw stream; the report then goes to standard "
                  "error). Without it nothing is written.")
      ->type_name("PATH");
  command
      .add_option("--file-format", fileFormat_,
                  "File format (default: from the output's extension, else png; y4m for "
                  "standard output)")
      ->check(CLI::IsMember({"png", "ppm", "y4m", "raw"}))
      ->type_name("png|ppm|y4m|raw");
  // The option's earlier spelling, kept working for scripts but left out of the help: ffmpeg's
  // users read --format as the pixel format.
  command.add_option("--format", fileFormat_)
      ->check(CLI::IsMember({"png", "ppm", "y4m", "raw"}))
      ->group("");
  auto* overwriteFlag = command.add_flag("-y", options_.overwrite, "Overwrite files that exist");
  command
      .add_flag("-n", options_.neverOverwrite,
                "Never overwrite a file: as without -y, for command lines written for ffmpeg")
      ->excludes(overwriteFlag);
  command.footer(
      "Examples:\n"
      "  zulcam --machine virtual capture \"Integrated Camera\" --frames 30 --output demo/ -y\n"
      "  zulcam --machine virtual capture -c 1 --size 1280x720 --fps 30 --seconds 1\n"
      "  zulcam --machine virtual capture \"Integrated Camera\" --pixel-format NV12 --frames 3\n"
      "  zulcam --machine virtual --json capture -c 1 --frames 5\n"
      "  zulcam --machine virtual capture \"Integrated Camera\" --frames 2 --output - > clip.y4m");
}

std::string CaptureCommand::checkUsage() {
  if (std::string problem = type_.check(); !problem.empty()) return problem;
  options_.type = type_.request();
  if (timeout_ > 0) options_.timeout = timeout_;
  if (frames_ > 0) options_.frames = frames_;
  if (seconds_ > 0) options_.seconds = seconds_;
  if (!output_.empty()) options_.output = output_;
  if (!fileFormat_.empty()) options_.fileFormat = parseFileFormat(fileFormat_);
  return {};
}

}  // namespace

std::unique_ptr<Command> makeCaptureCommand() { return std::make_unique<CaptureCommand>(); }

}  // namespace zulcam
