// V4L2 capture streams: MMAP buffers, poll with a wake-up for cancel, frames that queue themselves
// back to the driver when released.
#include "devices/v4l2/v4l2_stream.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include <zulplatform/mf.h>

#include "devices/frame_pool.h"
#include "sync/coarse_clock.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

using Clock = std::chrono::steady_clock;

bool multiplanar(UINT32 type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }

// An MMAP buffer argument of the stream's type. A multi-planar buffer points at its one plane
// (formats with planes in separate buffers are not listed), so the argument is not copyable.
struct BufferArg {
  v4l2_buffer buffer{};
  v4l2_plane plane{};

  BufferArg(UINT32 type, UINT32 index) {
    buffer.type = type;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (multiplanar(type)) {
      buffer.m.planes = &plane;
      buffer.length = 1;
    }
  }
  BufferArg(const BufferArg&) = delete;
  BufferArg& operator=(const BufferArg&) = delete;

  bool planar() const { return multiplanar(buffer.type); }
  UINT32 length() const { return planar() ? plane.length : buffer.length; }
  off_t offset() const {
    return static_cast<off_t>(planar() ? plane.m.mem_offset : buffer.m.offset);
  }
  UINT32 bytesUsed() const { return planar() ? plane.bytesused : buffer.bytesused; }
};

// What the stream and its frames share: the node, its mapped buffers, and whether the stream is
// still open. The last owner (the stream, or the last frame released after it) unmaps the buffers,
// frees them in the driver and closes the node, so a frame's memory stays valid while it is held.
struct StreamCore final : FramePool {
  std::shared_ptr<V4l2System> system;
  UniqueFd fd;
  UniqueFd wakeup;  // readable after cancel()
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
  };
  std::vector<Mapping> buffers;
  bool buffersRequested = false;

  Mutex mutex;                              // orders QBUF against STREAMOFF
  bool open ZUL_GUARDED_BY(mutex) = true;   // false once the stream is closed: frames stay with us
  size_t queued ZUL_GUARDED_BY(mutex) = 0;  // buffers the driver holds
  // When the driver last got a buffer back while it held none: the stall wait counts from there
  // too, not from before the consumer returned one.
  Clock::time_point refilled ZUL_GUARDED_BY(mutex);

  UINT32 type;                           // the buffer type: single- or multi-planar capture
  std::shared_ptr<const void> useToken;  // tells the camera its node is in use

  StreamCore(std::shared_ptr<V4l2System> s, UniqueFd device, UniqueFd wake, UINT32 bufferType)
      : system(std::move(s)), fd(std::move(device)), wakeup(std::move(wake)), type(bufferType) {}
  ~StreamCore() override {
    for (const Mapping& mapping : buffers)
      if (mapping.address != nullptr) system->munmap(mapping.address, mapping.length);
    if (buffersRequested) {
      v4l2_requestbuffers request{};
      request.type = type;
      request.memory = V4L2_MEMORY_MMAP;
      request.count = 0;
      system->ioctl(fd.get(), VIDIOC_REQBUFS, &request);
    }
  }

  // The first failed QBUF's errno, 0 while none failed: the waiting read reports it at once.
  std::atomic<int> requeueError{0};

  void signal() { system->signalWakeup(wakeup.get()); }

  // Gives a buffer back to the driver, unless the stream has closed. A failure leaves the buffer
  // with us, is kept in requeueError and wakes the waiting read, which ends the stream with it.
  // Thread-safe.
  void requeue(UINT32 index) {
    MutexLock lock(mutex);
    if (!open) return;
    BufferArg arg(type, index);
    if (const int result = system->ioctl(fd.get(), VIDIOC_QBUF, &arg.buffer); result != 0) {
      int none = 0;
      if (requeueError.compare_exchange_strong(none, result)) signal();
      return;
    }
    if (queued++ == 0) refilled = coarseNow();
  }

  // A released frame's buffer goes back to the driver, which fills it afresh (what a consumer
  // wrote into it goes with that).
  void returnBuffer(size_t slot, bool /*exposed*/) override { requeue(static_cast<UINT32>(slot)); }
};

// A failure while streaming: a device that is gone is not connected; any other failure of the
// driver (EIO after a fatal streaming error, a refused QBUF) is a device failure.
HRESULT streamingFailure(int error) {
  const HRESULT hr = hresultFromErrno(error);
  return hr == HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
             ? hr
             : HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
}

class V4l2FrameStream final : public FrameStream {
 public:
  V4l2FrameStream(std::shared_ptr<StreamCore> core, FrameBuffer layout,
                  std::chrono::milliseconds poolWait, std::chrono::milliseconds stallWait)
      : core_(std::move(core)),
        layout_(layout),
        poolWait_(poolWait),
        stallWait_(stallWait),
        lastProgress_(coarseNow()) {}

  // Stops the driver; buffers still held by frames are unmapped when the last of them is
  // released.
  ~V4l2FrameStream() override {
    cancel();
    MutexLock lock(core_->mutex);
    core_->open = false;
    int type = static_cast<int>(core_->type);
    core_->system->ioctl(core_->fd.get(), VIDIOC_STREAMOFF, &type);
    core_->queued = 0;
  }

  // The next filled buffer, waiting for the driver (poll on the node and the wake-up) until
  // `until`: S_OK; S_FALSE at `until` or after wake(); the failures of takeFrame below. A frame
  // found after a wait makes the next call poll first (it returns at once when a frame is there),
  // so a paced frame costs a poll and a DQBUF, not a DQBUF that finds nothing besides; every
  // kProbeEvery-th looks first again, so a reader that has fallen behind goes back to DQBUF alone.
  // Thread-safe: concurrent calls take turns.
  HRESULT waitFrame(FrameRef* frame, Clock::time_point until) override {
    if (frame == nullptr) return E_POINTER;
    frame->reset();
    bool signalled = waitsFirst() && waitReady(until);
    for (;;) {
      if (signalled && cancelled_.load()) return MF_E_OPERATION_CANCELLED;
      if (signalled && core_->requeueError.load() == 0) return S_FALSE;  // woken
      const HRESULT hr = takeFrame(frame);
      if (hr != S_FALSE || deadlinePassed(until)) return hr;
      signalled = waitReady(until);
    }
  }

  // Makes a waiting (or the next) waitFrame return. Thread-safe.
  void wake() override { core_->signal(); }

  // Makes waitFrame return and every later one return MF_E_OPERATION_CANCELLED. Thread-safe.
  void cancel() override {
    cancelled_.store(true);
    core_->signal();
  }

 private:
  // Hands out a buffer the driver has filled, if there is one; the frame's release queues it
  // back. Timestamps count 100-ns units from the first frame's driver timestamp; sequence numbers
  // count from the first frame's, so a gap shows frames the driver dropped. Buffers the driver
  // marks as corrupted are queued back unseen and counted. S_OK; S_FALSE when no buffer is filled
  // yet; E_POINTER; MF_E_OPERATION_CANCELLED after cancel(); MF_E_SAMPLEALLOCATOR_EMPTY when the
  // consumer held every buffer for the whole pool wait. A failure ends the stream: it is returned
  // to this call and to every later one: HRESULT_FROM_WIN32(ERROR_TIMEOUT) when no buffer came for
  // the stall wait while the driver held buffers; HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
  // when the device is gone (ENODEV from DQBUF, or POLLHUP); HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)
  // for a fatal streaming error (EIO from DQBUF, or POLLERR with the device present) or a refused
  // QBUF. A filled buffer costs one DQBUF; an empty queue one DQBUF, and a poll when it was empty
  // at the last look too. Never blocks on the driver.
  HRESULT takeFrame(FrameRef* frame) {
    MutexLock reading(readMutex_);
    if (FAILED(failure_)) return failure_;
    for (;;) {
      if (cancelled_.load()) return MF_E_OPERATION_CANCELLED;
      if (const int error = core_->requeueError.load(); error != 0)
        return fail(streamingFailure(error));
      // DQBUF first: it hands out a filled buffer and tells a lost device (ENODEV) or a fatal
      // streaming error (EIO) itself, so a frame costs no poll. Only a second empty answer in a
      // row (a wait that ended with no frame) asks poll for what DQBUF does not tell.
      BufferArg arg(core_->type, 0);
      const int result = dequeue(&arg);
      if (result == 0) {
        emptyAnswers_ = 0;
        // A frame found after a wait: the next read waits first, but every kProbeEvery-th
        // looks first again, so a reader that has fallen behind goes back to DQBUF alone.
        waitFirst_ = waited_ && ++handedOut_ % kProbeEvery != 0;
        waited_ = false;
        if (arg.buffer.index >= core_->buffers.size())
          return fail(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
        countSequence(arg.buffer);
        if ((arg.buffer.flags & V4L2_BUF_FLAG_ERROR) != 0) {
          ++corrupted_;
          core_->requeue(arg.buffer.index);
          continue;
        }
        return handOut(arg.buffer, arg.bytesUsed(), frame);
      }
      if (result != -EAGAIN) return fail(streamingFailure(result));
      if (emptyAnswers_++ > 0) {
        pollfd device = {core_->fd.get(), POLLIN, 0};
        const int ready = core_->system->poll(&device, 1, 0);
        if (ready < 0) return fail(hresultFromErrno(ready));
        const short events = device.revents;
        if ((events & (POLLHUP | POLLNVAL)) != 0)
          return fail(HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
        // POLLERR while DQBUF has nothing to say: the device is present but cannot stream.
        // POLLIN (a buffer filled since the DQBUF): the next read takes it.
        if ((events & POLLERR) != 0) return fail(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
      }
      // No frame now: the stream goes on until its deadline.
      const auto now = coarseNow();
      const Deadline deadline = nextDeadline(now);
      if (now < deadline.at) return S_FALSE;
      if (deadline.expired != MF_E_SAMPLEALLOCATOR_EMPTY) return fail(deadline.expired);
      empty_.waiting = false;  // the next read waits for a whole pool wait again
      return deadline.expired;
    }
  }

  // Polls the device and the wake-up fd until the device is readable or reports an error, the
  // wake-up is signalled, `until` passes, or the stream's deadline (the stall wait while the
  // driver holds buffers, the pool wait while the consumer holds them all) comes. True when the
  // wake-up was signalled (and is drained).
  bool waitReady(Clock::time_point until) {
    if (cancelled_.load()) return true;
    const auto now = coarseNow();
    Clock::time_point deadline;
    {
      MutexLock reading(readMutex_);
      if (FAILED(failure_)) return false;
      deadline = std::min(until, nextDeadline(now).at);
      waited_ = true;
    }
    const auto left = deadline - now;
    if (left <= Clock::duration::zero()) return false;
    const int timeoutMs = static_cast<int>(
        std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(),
                            std::numeric_limits<int>::max()));
    pollfd fds[2] = {{core_->fd.get(), POLLIN, 0}, {core_->wakeup.get(), POLLIN, 0}};
    if (core_->system->poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN) != 0) {
      core_->system->drainWakeup(core_->wakeup.get());
      return true;
    }
    return false;
  }

  // After a frame that came only after a wait, and its reader asked again: the next frame is
  // probably not filled yet, so poll before DQBUF.
  bool waitsFirst() {
    MutexLock reading(readMutex_);
    return waitFirst_ && SUCCEEDED(failure_);
  }

  HRESULT fail(HRESULT hr) ZUL_REQUIRES(readMutex_) { return failure_ = hr; }

  // When the stream's wait ends if no buffer comes: with buffers in the driver, the stall
  // deadline (the last buffer's arrival plus the stall wait), ERROR_TIMEOUT then; with every
  // buffer held by the consumer, the end of the pool wait, MF_E_SAMPLEALLOCATOR_EMPTY then.
  struct Deadline {
    Clock::time_point at;
    HRESULT expired;
  };
  Deadline nextDeadline(Clock::time_point now) ZUL_REQUIRES(readMutex_) {
    MutexLock lock(core_->mutex);
    if (core_->queued == 0) {
      if (!empty_.waiting) empty_ = {true, now};
      return {empty_.since + poolWait_, MF_E_SAMPLEALLOCATOR_EMPTY};
    }
    // The stall clock runs only while the driver has buffers to fill.
    empty_.waiting = false;
    return {std::max(lastProgress_, core_->refilled) + stallWait_,
            HRESULT_FROM_WIN32(ERROR_TIMEOUT)};
  }

  // One filled buffer from the driver: 0, -EAGAIN when none is ready, or the failure.
  int dequeue(BufferArg* arg) ZUL_REQUIRES(readMutex_) {
    const int result = core_->system->ioctl(core_->fd.get(), VIDIOC_DQBUF, &arg->buffer);
    if (result != 0) return result;
    lastProgress_ = coarseNow();
    MutexLock lock(core_->mutex);
    --core_->queued;
    return 0;
  }

  // Frames the driver skipped: the gap between two buffers' sequence numbers (a corrupted buffer
  // takes its number too). A repeated number (vivid's first frame, twice) is no drop.
  void countSequence(const v4l2_buffer& buffer) ZUL_REQUIRES(readMutex_) {
    const LONGLONG time =
        LONGLONG{buffer.timestamp.tv_sec} * 10'000'000 + LONGLONG{buffer.timestamp.tv_usec} * 10;
    if (!started_) {
      started_ = true;
      firstTime_ = time;
      lastSequence_ = buffer.sequence;
    }
    const UINT32 step = buffer.sequence - lastSequence_;  // wraps at 2^32
    if (step > 1 && step < 0x80000000u) dropped_ += step - 1;
    if (step < 0x80000000u) {
      sequence_ += step;
      lastSequence_ = buffer.sequence;
    }
  }

  HRESULT handOut(const v4l2_buffer& buffer, UINT32 bytesUsed, FrameRef* frame)
      ZUL_REQUIRES(readMutex_) {
    const LONGLONG time =
        LONGLONG{buffer.timestamp.tv_sec} * 10'000'000 + LONGLONG{buffer.timestamp.tv_usec} * 10;
    FrameBuffer out = layout_;
    const StreamCore::Mapping& mapping = core_->buffers[buffer.index];
    out.data = static_cast<BYTE*>(mapping.address);
    out.capacity = static_cast<DWORD>(mapping.length);
    out.length = std::min<DWORD>(bytesUsed, out.capacity);
    out.timestamp = time > firstTime_ ? time - firstTime_ : 0;
    out.sequence = sequence_;
    out.droppedFrames = dropped_;
    out.corruptedFrames = corrupted_;
    // The driver's timestamp is the capture time when it is taken from the monotonic clock.
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
      out.captureTime = time;
    const HRESULT hr = core_->handOut(out, buffer.index, frame);
    if (FAILED(hr)) core_->requeue(buffer.index);
    return hr;
  }

  std::shared_ptr<StreamCore> core_;
  FrameBuffer layout_;  // every field but data, length, capacity, timestamp and sequence
  std::chrono::milliseconds poolWait_;
  std::chrono::milliseconds stallWait_;
  std::atomic<bool> cancelled_{false};
  // One takeFrame at a time; taken before the core's lock.
  Mutex readMutex_ ZUL_ACQUIRED_BEFORE(core_->mutex);
  HRESULT failure_ ZUL_GUARDED_BY(readMutex_) = S_OK;  // the failure that ended the stream
  // Since when every buffer is with the consumer: the start of the pool wait.
  struct PoolWait {
    bool waiting = false;
    Clock::time_point since;
  };
  PoolWait empty_ ZUL_GUARDED_BY(readMutex_);
  // The last buffer from the driver, or the stream's start: where the stall wait counts from.
  Clock::time_point lastProgress_ ZUL_GUARDED_BY(readMutex_);
  // DQBUF's EAGAINs since the last buffer it gave: the second in a row polls the device.
  unsigned emptyAnswers_ ZUL_GUARDED_BY(readMutex_) = 0;
  // Whether waitReady ran since the last frame; whether the next waitFrame polls first.
  static constexpr UINT64 kProbeEvery = 16;
  bool waited_ ZUL_GUARDED_BY(readMutex_) = false;
  bool waitFirst_ ZUL_GUARDED_BY(readMutex_) = false;
  UINT64 handedOut_ ZUL_GUARDED_BY(readMutex_) = 0;
  bool started_ ZUL_GUARDED_BY(readMutex_) = false;
  LONGLONG firstTime_ ZUL_GUARDED_BY(readMutex_) = 0;
  UINT32 lastSequence_ ZUL_GUARDED_BY(readMutex_) = 0;
  UINT64 sequence_ ZUL_GUARDED_BY(readMutex_) = 0;
  UINT32 dropped_ ZUL_GUARDED_BY(readMutex_) = 0;
  UINT32 corrupted_ ZUL_GUARDED_BY(readMutex_) = 0;
};

// No frame for this long with buffers queued is a stall: four frame intervals, at least the
// settings' minimum.
std::chrono::milliseconds stallWait(const V4l2StreamSettings& settings,
                                    const std::optional<v4l2_fract>& interval) {
  if (!interval) return settings.stallWait;
  const auto four = std::chrono::milliseconds(UINT64{4000} * interval->numerator /
                                              std::max<UINT32>(interval->denominator, 1));
  return std::max(settings.stallWait, four);
}

}  // namespace

HRESULT openV4l2Stream(const std::shared_ptr<V4l2System>& system, const std::string& node,
                       const NativeFormat& format, const V4l2FormatRequest& request,
                       const V4l2StreamSettings& settings, std::shared_ptr<const void> useToken,
                       std::unique_ptr<FrameStream>* stream) {
  UniqueFd fd;
  if (HRESULT hr = openDevice(system, node, &fd); FAILED(hr)) return hr;
  const int wake = system->createWakeup();
  if (wake < 0) return hresultFromErrno(wake);
  UniqueFd wakeup(system, wake);

  const UINT32 type = request.bufferType;
  v4l2_format asked = makeV4l2Format(type, request.pixelFormat, request.width, request.height);
  if (int result = system->ioctl(fd.get(), VIDIOC_S_FMT, &asked); result != 0)
    return hresultFromErrno(result);
  const V4l2PixFormat set = readV4l2Format(asked);
  if (set.pixelFormat != request.pixelFormat || set.width != request.width ||
      set.height != request.height || set.planes != 1)
    return MF_E_INVALIDMEDIATYPE;
  std::optional<v4l2_fract> interval = request.interval;
  if (request.interval) {
    // A driver without frame-interval control streams at its own rate, which is still a stream.
    v4l2_streamparm parm{};
    parm.type = type;
    parm.parm.capture.timeperframe = *request.interval;
    const int result = system->ioctl(fd.get(), VIDIOC_S_PARM, &parm);
    if (result != 0 && result != -ENOTTY && result != -EINVAL) return hresultFromErrno(result);
    const v4l2_fract granted = parm.parm.capture.timeperframe;
    if (result == 0 && granted.numerator != 0 && granted.denominator != 0) interval = granted;
  }

  auto core = std::shared_ptr<StreamCore>(
      new (std::nothrow) StreamCore(system, std::move(fd), std::move(wakeup), type));
  if (!core) return E_OUTOFMEMORY;
  core->useToken = std::move(useToken);
  const int device = core->fd.get();
  v4l2_requestbuffers buffers{};
  buffers.type = type;
  buffers.memory = V4L2_MEMORY_MMAP;
  buffers.count = settings.bufferCount;
  if (int result = system->ioctl(device, VIDIOC_REQBUFS, &buffers); result != 0)
    return hresultFromErrno(result);
  core->buffersRequested = true;
  if (buffers.count == 0) return E_OUTOFMEMORY;
  try {
    core->buffers.resize(buffers.count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (UINT32 i = 0; i < buffers.count; ++i) {
    BufferArg arg(type, i);
    if (int result = system->ioctl(device, VIDIOC_QUERYBUF, &arg.buffer); result != 0)
      return hresultFromErrno(result);
    void* address = nullptr;
    if (int result = system->mmap(device, arg.length(), arg.offset(), &address); result != 0)
      return hresultFromErrno(result);
    core->buffers[i] = {address, arg.length()};
  }
  for (UINT32 i = 0; i < buffers.count; ++i) {
    BufferArg arg(type, i);
    if (int result = system->ioctl(device, VIDIOC_QBUF, &arg.buffer); result != 0)
      return hresultFromErrno(result);
    MutexLock lock(core->mutex);  // not shared yet; taken for the analysis's sake, uncontended
    ++core->queued;
  }
  int streamType = static_cast<int>(type);
  if (int result = system->ioctl(device, VIDIOC_STREAMON, &streamType); result != 0)
    return hresultFromErrno(result);

  FrameBuffer layout;
  layout.pitch = request.compressed ? 0 : static_cast<LONG>(set.bytesPerLine);
  layout.width = set.width;
  layout.height = set.height;
  layout.subtype = format.subtype;
  auto* created = new (std::nothrow)
      V4l2FrameStream(std::move(core), layout, settings.poolWait, stallWait(settings, interval));
  if (created == nullptr) {
    system->ioctl(device, VIDIOC_STREAMOFF, &streamType);
    return E_OUTOFMEMORY;
  }
  stream->reset(created);
  return S_OK;
}

}  // namespace zul::platform
