// V4L2 capture streams: MMAP buffers, non-blocking dequeues, a poll with a wake-up for the waiting
// side, frames that queue themselves back to the driver when released.
#include "devices/v4l2/v4l2_stream.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <zulplatform/mf.h>

#include "devices/frame_pool.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

using Clock = std::chrono::steady_clock;

v4l2_buffer captureBuffer(UINT32 index) {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  buffer.index = index;
  return buffer;
}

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

  StreamCore(std::shared_ptr<V4l2System> s, UniqueFd device, UniqueFd wake)
      : system(std::move(s)), fd(std::move(device)), wakeup(std::move(wake)) {}
  ~StreamCore() override {
    for (const Mapping& mapping : buffers)
      if (mapping.address != nullptr) system->munmap(mapping.address, mapping.length);
    if (buffersRequested) {
      v4l2_requestbuffers request{};
      request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      request.memory = V4L2_MEMORY_MMAP;
      request.count = 0;
      system->ioctl(fd.get(), VIDIOC_REQBUFS, &request);
    }
  }

  // Gives a buffer back to the driver, unless the stream has closed. A failure (a lost device)
  // leaves it out; nextFrame reports the loss. Thread-safe.
  void requeue(UINT32 index) {
    MutexLock lock(mutex);
    if (!open) return;
    v4l2_buffer buffer = captureBuffer(index);
    if (system->ioctl(fd.get(), VIDIOC_QBUF, &buffer) != 0) return;
    ++queued;
  }

  // A released frame's buffer goes back to the driver.
  void returnBuffer(size_t slot) override { requeue(static_cast<UINT32>(slot)); }
};

class V4l2FrameStream final : public FrameStream {
 public:
  V4l2FrameStream(std::shared_ptr<StreamCore> core, FrameBuffer layout,
                  std::chrono::milliseconds poolWait)
      : core_(std::move(core)), layout_(layout), poolWait_(poolWait) {}

  // Stops the driver; buffers still held by frames are unmapped when the last of them is
  // released.
  ~V4l2FrameStream() override {
    cancel();
    MutexLock lock(core_->mutex);
    core_->open = false;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    core_->system->ioctl(core_->fd.get(), VIDIOC_STREAMOFF, &type);
    core_->queued = 0;
  }

  // Hands out a buffer the driver has filled, if there is one; the frame's release queues it
  // back. Timestamps count 100-ns units from the first frame's driver timestamp; sequence numbers
  // count from the first frame's, so a gap shows frames the driver dropped. Buffers the driver
  // marks as corrupted are queued back unseen. S_OK; S_FALSE when no buffer is filled yet;
  // E_POINTER; MF_E_OPERATION_CANCELLED after cancel(); HRESULT_FROM_WIN32(
  // ERROR_DEVICE_NOT_CONNECTED) when the device is gone; MF_E_SAMPLEALLOCATOR_EMPTY when the
  // consumer has held every buffer for the whole pool wait; a failed driver call's HRESULT;
  // E_OUTOFMEMORY. Never blocks on the driver. Thread-safe: concurrent calls take turns.
  HRESULT tryNextFrame(FrameRef* frame) override {
    if (frame == nullptr) return E_POINTER;
    frame->reset();
    MutexLock reading(readMutex_);
    V4l2System& system = *core_->system;
    for (;;) {
      if (cancelled_.load()) return MF_E_OPERATION_CANCELLED;
      {
        MutexLock lock(core_->mutex);
        if (core_->queued == 0) {
          const auto now = Clock::now();
          if (!emptySince_) emptySince_ = now;
          if (now - *emptySince_ < poolWait_) return S_FALSE;
          emptySince_.reset();
          return MF_E_SAMPLEALLOCATOR_EMPTY;
        }
        emptySince_.reset();
      }
      pollfd device = {core_->fd.get(), POLLIN, 0};
      const int ready = system.poll(&device, 1, 0);
      if (ready < 0) return hresultFromErrno(ready);
      if ((device.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
      if ((device.revents & POLLIN) == 0) return S_FALSE;

      v4l2_buffer buffer = captureBuffer(0);
      const int result = system.ioctl(core_->fd.get(), VIDIOC_DQBUF, &buffer);
      if (result == -EAGAIN) return S_FALSE;
      if (result != 0) return hresultFromErrno(result);
      {
        MutexLock lock(core_->mutex);
        --core_->queued;
      }
      if (buffer.index >= core_->buffers.size()) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
      if ((buffer.flags & V4L2_BUF_FLAG_ERROR) != 0) {
        core_->requeue(buffer.index);
        continue;
      }
      return handOut(buffer, frame);
    }
  }

  // Polls the device and the wake-up fd until the device is readable or reports an error, the
  // wake-up is signalled, `until` passes, or, while the consumer holds every buffer, the pool
  // wait runs out. Thread-safe.
  void waitReady(Clock::time_point until) override {
    if (cancelled_.load()) return;
    auto deadline = until;
    {
      MutexLock lock(core_->mutex);
      if (core_->queued == 0) {
        if (!emptySince_) emptySince_ = Clock::now();
        deadline = std::min(deadline, *emptySince_ + poolWait_);
      }
    }
    int timeoutMs = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return;
      timeoutMs = static_cast<int>(
          std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(),
                              std::numeric_limits<int>::max()));
    }
    pollfd fds[2] = {{core_->fd.get(), POLLIN, 0}, {core_->wakeup.get(), POLLIN, 0}};
    if (core_->system->poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN) != 0)
      core_->system->drainWakeup(core_->wakeup.get());
  }

  // Makes a waiting (or the next) waitReady return. Thread-safe.
  void wake() override { core_->system->signalWakeup(core_->wakeup.get()); }

  // Makes waitReady return and every later tryNextFrame return MF_E_OPERATION_CANCELLED.
  // Thread-safe.
  void cancel() override {
    cancelled_.store(true);
    core_->system->signalWakeup(core_->wakeup.get());
  }

 private:
  HRESULT handOut(const v4l2_buffer& buffer, FrameRef* frame) ZUL_REQUIRES(readMutex_) {
    const LONGLONG time =
        LONGLONG{buffer.timestamp.tv_sec} * 10'000'000 + LONGLONG{buffer.timestamp.tv_usec} * 10;
    if (!started_) {
      started_ = true;
      firstTime_ = time;
      lastSequence_ = buffer.sequence;
    }
    sequence_ += static_cast<UINT32>(buffer.sequence - lastSequence_);  // wraps at 2^32
    lastSequence_ = buffer.sequence;

    FrameBuffer out = layout_;
    const StreamCore::Mapping& mapping = core_->buffers[buffer.index];
    out.data = static_cast<BYTE*>(mapping.address);
    out.capacity = static_cast<DWORD>(mapping.length);
    out.length = std::min<DWORD>(buffer.bytesused, out.capacity);
    out.timestamp = time > firstTime_ ? time - firstTime_ : 0;
    out.sequence = sequence_;
    const HRESULT hr = core_->handOut(out, buffer.index, frame);
    if (FAILED(hr)) core_->requeue(buffer.index);
    return hr;
  }

  std::shared_ptr<StreamCore> core_;
  FrameBuffer layout_;  // every field but data, length, capacity, timestamp and sequence
  std::chrono::milliseconds poolWait_;
  std::atomic<bool> cancelled_{false};
  // One nextFrame at a time; taken before the core's lock.
  Mutex readMutex_ ZUL_ACQUIRED_BEFORE(core_->mutex);
  bool started_ ZUL_GUARDED_BY(readMutex_) = false;
  LONGLONG firstTime_ ZUL_GUARDED_BY(readMutex_) = 0;
  UINT32 lastSequence_ ZUL_GUARDED_BY(readMutex_) = 0;
  UINT64 sequence_ ZUL_GUARDED_BY(readMutex_) = 0;
  // Since when the consumer has held every buffer: the start of the pool wait.
  std::optional<Clock::time_point> emptySince_ ZUL_GUARDED_BY(core_->mutex);
};

}  // namespace

HRESULT openV4l2Stream(const std::shared_ptr<V4l2System>& system, const std::string& node,
                       const NativeFormat& format, const V4l2FormatRequest& request,
                       const V4l2StreamSettings& settings, std::unique_ptr<FrameStream>* stream) {
  UniqueFd fd;
  if (HRESULT hr = openDevice(system, node, &fd); FAILED(hr)) return hr;
  const int wake = system->createWakeup();
  if (wake < 0) return hresultFromErrno(wake);
  UniqueFd wakeup(system, wake);

  v4l2_format set{};
  set.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  set.fmt.pix.pixelformat = request.pixelFormat;
  set.fmt.pix.width = request.width;
  set.fmt.pix.height = request.height;
  set.fmt.pix.field = V4L2_FIELD_ANY;
  if (int result = system->ioctl(fd.get(), VIDIOC_S_FMT, &set); result != 0)
    return hresultFromErrno(result);
  if (set.fmt.pix.pixelformat != request.pixelFormat || set.fmt.pix.width != request.width ||
      set.fmt.pix.height != request.height)
    return MF_E_INVALIDMEDIATYPE;
  if (request.interval) {
    // A driver without frame-interval control streams at its own rate, which is still a stream.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = *request.interval;
    if (int result = system->ioctl(fd.get(), VIDIOC_S_PARM, &parm);
        result != 0 && result != -ENOTTY && result != -EINVAL)
      return hresultFromErrno(result);
  }

  auto core = std::shared_ptr<StreamCore>(new (std::nothrow)
                                              StreamCore(system, std::move(fd), std::move(wakeup)));
  if (!core) return E_OUTOFMEMORY;
  const int device = core->fd.get();
  v4l2_requestbuffers buffers{};
  buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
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
    v4l2_buffer buffer = captureBuffer(i);
    if (int result = system->ioctl(device, VIDIOC_QUERYBUF, &buffer); result != 0)
      return hresultFromErrno(result);
    void* address = nullptr;
    if (int result =
            system->mmap(device, buffer.length, static_cast<off_t>(buffer.m.offset), &address);
        result != 0)
      return hresultFromErrno(result);
    core->buffers[i] = {address, buffer.length};
  }
  for (UINT32 i = 0; i < buffers.count; ++i) {
    v4l2_buffer buffer = captureBuffer(i);
    if (int result = system->ioctl(device, VIDIOC_QBUF, &buffer); result != 0)
      return hresultFromErrno(result);
    MutexLock lock(core->mutex);  // not shared yet; taken for the analysis's sake, uncontended
    ++core->queued;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int result = system->ioctl(device, VIDIOC_STREAMON, &type); result != 0)
    return hresultFromErrno(result);

  FrameBuffer layout;
  layout.pitch = request.compressed ? 0 : static_cast<LONG>(set.fmt.pix.bytesperline);
  layout.width = set.fmt.pix.width;
  layout.height = set.fmt.pix.height;
  layout.subtype = format.subtype;
  auto* created = new (std::nothrow) V4l2FrameStream(std::move(core), layout, settings.poolWait);
  if (created == nullptr) {
    system->ioctl(device, VIDIOC_STREAMOFF, &type);
    return E_OUTOFMEMORY;
  }
  stream->reset(created);
  return S_OK;
}

}  // namespace zul::platform
