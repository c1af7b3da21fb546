// The source reader over a device media source: native and current media types, RGB32 by
// conversion, and synchronous or asynchronous (delivery-thread) reads of zero-copy samples.
//
// Ownership: the published object (SourceReader) holds the reader's internals (ReaderCore) by
// shared_ptr, and so does the reader's delivery thread, so the internals live until the last
// in-flight callback has returned. Releasing the reader marks it released, drops what is queued,
// cancels the stream (waiting only until the delivery thread has left the stream's wait) and
// returns: it never waits for a callback, which may itself be waiting for a lock that the
// releasing thread holds. The MFShutdown that ends the last MFStartup ends every reader still
// alive and joins their delivery threads, so none outlives the media framework.
//
// Threads: an asynchronous reader has one delivery thread of its own, started at its first
// request. It serves the requests in order: it waits for its camera's next frame
// (FrameStream::waitFrame), converts it and calls the callback itself, so a callback that blocks
// holds up its own camera only.
#include "mf/source_reader.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "convert/frame_converter.h"
#include "devices/device_model.h"
#include "faults/faults.h"
#include "formats/pixel_formats.h"
#include "memory/pages.h"
#include "mf/device_sources.h"
#include "mf/media_buffer.h"
#include "mf/media_type.h"
#include "mf/sample.h"
#include "mf/starts.h"
#include "mf/threads.h"
#include "objects/object.h"
#include "sync/coarse_clock.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

constexpr DWORD kVideoStream = 0;  // the device's one stream
constexpr LONGLONG kUnitsPerSecond = 10'000'000;

bool isVideoStream(DWORD index) {
  return index == kVideoStream || index == MF_SOURCE_READER_FIRST_VIDEO_STREAM;
}

UINT64 pack(UINT32 high, UINT32 low) { return (UINT64{high} << 32) | low; }

// What the stream delivers: the native format as it is, or RGB32 converted from it.
struct CurrentFormat {
  size_t nativeIndex = 0;
  bool rgb32 = false;
  ComPtr<IMFMediaType> type;
  const NativeFormat* format = nullptr;  // the camera's, which lives as long as it does
  bool image = false;                    // uncompressed: a pass-through frame is a 2-D buffer
};

// One completed read.
struct Completion {
  HRESULT status = S_OK;
  DWORD flags = 0;
  LONGLONG timestamp = 0;
  ComPtr<IMFSample> sample;
};

// A queued request of an asynchronous reader.
struct Request {
  bool flush = false;
  DWORD stream = kVideoStream;  // for a flush: what OnFlush reports
  bool started = false;         // for a read: its fault point has been checked
};

// The queued requests, oldest first, in a ring that keeps its capacity: a read queued and served
// every frame allocates nothing once the ring has grown to the host's depth of reads.
class RequestQueue {
 public:
  bool empty() const { return size_ == 0; }
  Request& front() { return ring_[head_]; }
  // std::bad_alloc when the ring must grow and cannot; the queue is then unchanged.
  void push_back(const Request& request) {
    if (size_ == ring_.size()) grow();
    ring_[(head_ + size_) % ring_.size()] = request;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) % ring_.size();
    --size_;
  }
  void pop_back() { --size_; }
  void clear() { head_ = size_ = 0; }
  // Removes the requests `remove` holds for, keeping the others in order.
  template <class Remove>
  void eraseIf(Remove remove) {
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      const Request request = ring_[(head_ + i) % ring_.size()];
      if (!remove(request)) ring_[(head_ + kept++) % ring_.size()] = request;
    }
    size_ = kept;
  }

 private:
  void grow() {
    std::vector<Request> bigger(ring_.empty() ? 4 : ring_.size() * 2);
    for (size_t i = 0; i < size_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
    ring_.swap(bigger);
    head_ = 0;
  }

  std::vector<Request> ring_;
  size_t head_ = 0;
  size_t size_ = 0;
};

// Samples and buffers a reader keeps for reuse: a host holding a few frames, and the one being
// made. A converted image is a whole RGB32 frame, so fewer of those.
constexpr size_t kKeptSamples = 8;
constexpr size_t kKeptImages = 6;

// How long a synchronous ReadSample waits for a frame before it returns
// HRESULT_FROM_WIN32(ERROR_TIMEOUT): far beyond a frame period of any camera that is still
// streaming, short enough that a host on a stalled camera gets its thread back.
constexpr std::chrono::milliseconds kSyncReadLimit{10000};

class ReaderCore;
void forgetReader(const ReaderCore* core);

HRESULT makeNativeType(const NativeFormat& format, IMFMediaType** out) {
  ComPtr<IMFMediaType> type;
  HRESULT hr = createMediaType(type.put());
  if (FAILED(hr)) return hr;
  hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, format.subtype);
  if (SUCCEEDED(hr) && format.width && format.height)
    hr = type->SetUINT64(MF_MT_FRAME_SIZE, pack(*format.width, *format.height));
  if (SUCCEEDED(hr) && format.fpsNumerator && format.fpsDenominator)
    hr = type->SetUINT64(MF_MT_FRAME_RATE, pack(*format.fpsNumerator, *format.fpsDenominator));
  if (SUCCEEDED(hr) && format.parNumerator && format.parDenominator)
    hr = type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO,
                         pack(*format.parNumerator, *format.parDenominator));
  if (SUCCEEDED(hr) && format.stride)
    hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(*format.stride));
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (SUCCEEDED(hr) && isCompressedSubtype(format.subtype))
    hr = type->SetUINT32(MF_MT_COMPRESSED, TRUE);
  if (FAILED(hr)) return hr;
  *out = type.detach();
  return S_OK;
}

// The stride of an uncompressed format's rows: its own when described, else the minimum.
std::optional<LONG> strideOf(const NativeFormat& format) {
  if (format.stride) return format.stride;
  if (!format.width) return std::nullopt;
  const PixelFormat* row = formatBySubtype(format.subtype);
  const auto layout = row != nullptr ? row->layout(*format.width) : std::nullopt;
  if (!layout) return std::nullopt;
  return layout->minimumStride;
}

bool sameRate(const NativeFormat& format, std::optional<UINT64> rate) {
  if (!rate) return true;
  if (!format.fpsNumerator || !format.fpsDenominator) return false;
  const UINT64 num = *rate >> 32, den = *rate & 0xFFFFFFFFu;
  return UINT64{*format.fpsNumerator} * den == num * UINT64{*format.fpsDenominator};
}

bool sameSize(const NativeFormat& format, UINT64 size) {
  return format.width && format.height && pack(*format.width, *format.height) == size;
}

// ---- ReaderCore
// ----------------------------------------------------------------------------------

class ReaderCore final : public SourceShutdownListener,
                         public std::enable_shared_from_this<ReaderCore> {
 public:
  ReaderCore(ComPtr<IMFMediaSource> source, CameraRef camera,
             ComPtr<IMFSourceReaderCallback> callback, bool videoProcessing,
             bool disconnectOnShutdown)
      : camera_(std::move(camera)),
        callback_(std::move(callback)),
        async_(callback_),
        videoProcessing_(videoProcessing),
        disconnectOnShutdown_(disconnectOnShutdown),
        source_(std::move(source)) {}

  const WCHAR* cameraName() const { return camera_->identity().friendlyName.c_str(); }
  // The fault check of `call` on this reader's camera; the name is looked up only when a check
  // has something to do (reads make several a frame).
  HRESULT cameraFault(FaultName call) const {
    return faultChecksActive() ? injectedFault(call, cameraName()) : S_OK;
  }
  bool async() const { return async_; }

  // The first native type becomes the current type, as a device opened afresh has it.
  HRESULT init() {
    if (HRESULT hr = samples_.init(kKeptSamples); FAILED(hr)) return hr;
    if (HRESULT hr = frameBuffers_.init(kKeptSamples); FAILED(hr)) return hr;
    if (camera_->format(0) == nullptr) return S_OK;
    MutexLock lock(mutex_);
    return setPassThrough(0);
  }

  HRESULT getNativeType(DWORD index, IMFMediaType** out) {
    if (index == MF_SOURCE_READER_CURRENT_TYPE_INDEX) {
      MutexLock lock(mutex_);
      if (!current_.type) return MF_E_NO_MORE_TYPES;
      index = static_cast<DWORD>(current_.nativeIndex);
    }
    const NativeFormat* format = camera_->format(index);
    if (format == nullptr) return MF_E_NO_MORE_TYPES;
    return makeNativeType(*format, out);
  }

  HRESULT getCurrentType(IMFMediaType** out) {
    ComPtr<IMFMediaType> copy;
    HRESULT hr = createMediaType(copy.put());
    if (FAILED(hr)) return hr;
    MutexLock lock(mutex_);
    if (!current_.type) return MF_E_INVALIDREQUEST;
    if (hr = current_.type->CopyAllItems(copy.get()); FAILED(hr)) return hr;
    *out = copy.detach();
    return S_OK;
  }

  HRESULT setCurrentType(IMFMediaType* type) {
    GUID major = GUID_NULL, subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
      return MF_E_INVALIDMEDIATYPE;
    std::optional<UINT64> size, rate;
    if (UINT64 v = 0; SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &v))) size = v;
    if (UINT64 v = 0; SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &v))) rate = v;

    // The scan reads the camera's types only as far as it goes, and before the lock is taken.
    std::optional<size_t> native;  // a native type as it is
    for (size_t i = 0; const NativeFormat* f = camera_->format(i); ++i) {
      if (f->subtype == subtype && (!size || sameSize(*f, *size)) && sameRate(*f, rate)) {
        native = i;
        break;
      }
    }
    // Else RGB32 at a native size, converted from that size's best native type: an uncompressed
    // one in the device's order, else MJPG.
    const bool convertible = videoProcessing_ && subtype == MFVideoFormat_RGB32 && size;
    std::optional<size_t> best;
    if (!native && convertible) {
      for (size_t i = 0; const NativeFormat* f = camera_->format(i); ++i) {
        if (!sameSize(*f, *size) || !sameRate(*f, rate) || !canConvertToRgb32(f->subtype)) continue;
        if (!isCompressedSubtype(f->subtype)) {
          best = i;
          break;
        }
        if (!best) best = i;
      }
    }
    MutexLock lock(mutex_);
    if (activeRead_ || !queue_.empty()) return MF_E_INVALIDREQUEST;
    if (native) return setPassThrough(*native);
    if (!convertible || !best) return MF_E_INVALIDMEDIATYPE;
    return setConverted(*best);
  }

  HRESULT getSelection(BOOL* selected) {
    MutexLock lock(mutex_);
    *selected = selected_ ? TRUE : FALSE;
    return S_OK;
  }

  HRESULT setSelection(BOOL selected) {
    MutexLock lock(mutex_);
    selected_ = selected != FALSE;
    return S_OK;
  }

  // Asynchronous read: queue the request and make sure a delivery task runs.
  HRESULT queueRead() {
    MutexLock lock(mutex_);
    if (HRESULT hr = readable(); FAILED(hr)) return hr;
    try {
      queue_.push_back(Request{});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (HRESULT hr = schedule(); FAILED(hr)) {
      queue_.pop_back();
      return hr;
    }
    return S_OK;
  }

  // Synchronous read: waits for a frame, the stream's failure, a Flush or the end of reading, for
  // at most kSyncReadLimit. The device wait runs on the caller's thread.
  HRESULT readNow(DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) {
    MutexLock serial(syncReadMutex_);
    MutexLock lock(mutex_);
    if (HRESULT hr = readable(); FAILED(hr)) return hr;
    Completion done;
    done.flags = MF_SOURCE_READERF_ERROR;
    if (done.status = openStreamLocked(); SUCCEEDED(done.status)) {
      std::shared_ptr<FrameStream> stream = stream_;
      const UINT64 wakes = wakes_.load();
      // The wait and the sample in one stretch outside the lock.
      const SampleMaking making = sampleMakingLocked();
      activeRead_ = true;
      {
        MutexUnlock unlocked(lock, mutex_);
        FrameRef frame;
        // A fault point stands for a device that fails or is lost while streaming.
        done.status = cameraFault("FrameStream::nextFrame");
        if (SUCCEEDED(done.status))
          done.status = waitUntilWoken(*stream, &frame, coarseNow() + kSyncReadLimit, wakes);
        if (done.status == S_OK) done.status = complete(making, std::move(frame), &done);
      }
      activeRead_ = false;
      if (done.status == S_FALSE) {
        // Woken by a Flush (the read is cancelled: no sample), or the wait ran out.
        done.flags = 0;
        done.status = wakes_.load() != wakes ? S_OK : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        if (FAILED(streamError_)) done.status = streamError_;
      } else {
        if (done.status == MF_E_OPERATION_CANCELLED && FAILED(streamError_))
          done.status = streamError_;  // the source was shut down under the wait
        if (SUCCEEDED(done.status)) done.flags = 0;
      }
    }
    if (FAILED(done.status) && done.status != HRESULT_FROM_WIN32(ERROR_TIMEOUT))
      streamError_ = done.status;
    lock.unlock();
    *streamFlags = done.flags;
    if (timestamp != nullptr) *timestamp = done.timestamp;
    *sample = done.sample.detach();
    return done.status;
  }

  HRESULT flush(DWORD stream) {
    MutexLock lock(mutex_);
    ++flushEpoch_;
    if (!async_) {
      // A synchronous read in progress is cancelled and returns at once.
      wakes_.fetch_add(1);
      if (stream_) stream_->wake();
      return S_OK;
    }
    queue_.eraseIf([](const Request& r) { return !r.flush; });
    try {
      queue_.push_back(Request{true, stream});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (HRESULT hr = schedule(); FAILED(hr)) {
      queue_.pop_back();
      return hr;
    }
    flushPending_ = true;
    // A read waiting for the device is dropped: the delivery thread goes on with the flush.
    if (inStreamWait_) stream_->wake();
    return S_OK;
  }

  // The published reader is gone: nothing more is delivered, the stream is cancelled and closed
  // here, and the source is shut down unless the reader was told to leave it running. Waits for
  // no callback: the delivery thread, once its callback has returned, finds the reader released
  // and ends. It waits only for that thread to leave the stream's wait, which the cancel ends at
  // once, so the stream (a V4L2 node) is closed when this returns.
  void release() {
    std::shared_ptr<FrameStream> stream;
    ComPtr<IMFSourceReaderCallback> callback;
    ComPtr<IMFMediaSource> source;
    {
      MutexLock lock(mutex_);
      released_ = true;
      queue_.clear();
      requested_.notifyAll();
      stream = std::move(stream_);
      callback = std::move(callback_);
      source = std::move(source_);
      wakes_.fetch_add(1);
      if (stream) stream->cancel();
      while (inStreamWait_) streamLeft_.wait(lock);
    }
    stream.reset();
    forgetReader(this);
    if (source && !disconnectOnShutdown_) source->Shutdown();
  }

  void sourceShutDown() override {
    std::shared_ptr<FrameStream> stream;
    {
      MutexLock lock(mutex_);
      if (SUCCEEDED(streamError_)) streamError_ = MF_E_SHUTDOWN;
      stream = stream_;  // a read waiting for the device is served now, with the error
    }
    wakes_.fetch_add(1);
    if (stream) stream->cancel();
  }

  // The last MFShutdown ends reading: a read still outstanding completes with MF_E_SHUTDOWN (the
  // reader's one error delivery), and later reads fail with it; then the delivery thread ends. A
  // read waiting for the device is served at once (the stream's wait is cancelled).
  void endByShutdown() {
    std::shared_ptr<FrameStream> stream;
    {
      MutexLock lock(mutex_);
      if (released_) return;
      if (SUCCEEDED(streamError_)) streamError_ = MF_E_SHUTDOWN;
      ended_ = true;
      requested_.notifyAll();
      stream = stream_;
    }
    wakes_.fetch_add(1);
    if (stream) stream->cancel();
  }

 private:
  HRESULT setPassThrough(size_t index) ZUL_REQUIRES(mutex_) {
    const NativeFormat& format = *camera_->format(index);  // listed by the caller's scan
    ComPtr<IMFMediaType> type;
    HRESULT hr = makeNativeType(format, type.put());
    if (FAILED(hr)) return hr;
    if (const auto stride = strideOf(format))
      if (hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(*stride)); FAILED(hr))
        return hr;
    return adopt(CurrentFormat{index, false, std::move(type), &format,
                               !isCompressedSubtype(format.subtype)});
  }

  HRESULT setConverted(size_t index) ZUL_REQUIRES(mutex_) {
    const NativeFormat& format = *camera_->format(index);  // listed by the caller's scan
    // A conversion whose libraries cannot be opened fails here, as the host selects it.
    if (HRESULT hr = FrameConverter::librariesFor(format.subtype); FAILED(hr)) return hr;
    const UINT32 width = *format.width, height = *format.height;
    const UINT64 pitch = UINT64{width} * 4;
    if (pitch > 0x7FFFFFFF || pitch * height > 0xFFFFFFFF) return MF_E_INVALIDMEDIATYPE;
    ComPtr<IMFMediaType> type;
    HRESULT hr = createMediaType(type.put());
    if (FAILED(hr)) return hr;
    hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_SIZE, pack(width, height));
    if (SUCCEEDED(hr) && format.fpsNumerator && format.fpsDenominator)
      hr = type->SetUINT64(MF_MT_FRAME_RATE, pack(*format.fpsNumerator, *format.fpsDenominator));
    if (SUCCEEDED(hr) && format.parNumerator && format.parDenominator)
      hr = type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO,
                           pack(*format.parNumerator, *format.parDenominator));
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(pitch));
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(pitch * height));
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (FAILED(hr)) return hr;
    if (!images_ || imagesWidth_ != width || imagesHeight_ != height) {
      std::unique_ptr<ImageBufferPool> images(new (std::nothrow) ImageBufferPool);
      if (!images) return E_OUTOFMEMORY;
      if (hr = images->init(width, height, D3DFMT_X8R8G8B8, kKeptImages); FAILED(hr)) return hr;
      images_ = std::move(images);  // buffers still out go when they come back
      imagesWidth_ = width;
      imagesHeight_ = height;
    }
    if (!converter_) {
      converter_.reset(new (std::nothrow) FrameConverter());
      if (!converter_) return E_OUTOFMEMORY;
    }
    return adopt(CurrentFormat{index, true, std::move(type), &format, false});
  }

  // A stream of another native format is closed; the next read opens one.
  HRESULT adopt(CurrentFormat format) ZUL_REQUIRES(mutex_) {
    // A format the device refuses fails here, as the host selects it.
    if (HRESULT hr = camera_->checkFormat(format.nativeIndex); FAILED(hr)) return hr;
    if (stream_ && streamFormat_ != format.nativeIndex) {
      // No read is outstanding, so no thread waits in the stream.
      stream_->cancel();
      stream_.reset();
    }
    current_ = std::move(format);
    return S_OK;
  }

  // Whether a read may be requested now.
  HRESULT readable() const ZUL_REQUIRES(mutex_) {
    if (released_) return MF_E_SHUTDOWN;
    if (!selected_ || !current_.type) return MF_E_INVALIDREQUEST;
    if (flushPending_) return MF_E_NOTACCEPTING;
    if (FAILED(streamError_)) return streamError_;
    return S_OK;
  }

  // Makes sure the queue is served: starts the delivery thread (a fault point
  // "SourceReader::startDelivery", for the camera), or tells the running one.
  HRESULT schedule() ZUL_REQUIRES(mutex_) {
    if (delivering_) {
      requested_.notifyOne();  // no system call when the thread is not waiting (a callback asks)
      return S_OK;
    }
    if (HRESULT hr = cameraFault("SourceReader::startDelivery"); FAILED(hr)) return hr;
    const HRESULT hr =
        PlatformThreads::start("zul-delivery", [self = shared_from_this()] { self->deliver(); });
    if (SUCCEEDED(hr)) delivering_ = true;
    return hr;
  }

  // A synchronous read's wait: the next frame, the stream's failure, or S_FALSE at `until` or
  // once wakes_ has moved on from `wakes` (a Flush, the end of reading).
  HRESULT waitUntilWoken(FrameStream& stream, FrameRef* frame, FrameStream::Clock::time_point until,
                         UINT64 wakes) {
    for (;;) {
      const HRESULT hr = stream.waitFrame(frame, until);
      if (hr != S_FALSE || wakes_.load() != wakes || deadlinePassed(until)) return hr;
    }
  }

  HRESULT openStreamLocked() ZUL_REQUIRES(mutex_) {
    if (stream_) return S_OK;
    std::unique_ptr<FrameStream> opened;
    if (HRESULT hr = cameraFault("Camera::openStream"); FAILED(hr)) return hr;
    if (HRESULT hr = camera_->openStream(current_.nativeIndex, &opened); FAILED(hr)) return hr;
    try {
      stream_ = std::shared_ptr<FrameStream>(std::move(opened));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    streamFormat_ = current_.nativeIndex;
    return S_OK;
  }

  // What a read's sample is made with, taken under mutex_: none of it changes while a read is
  // active, so the read uses it outside the lock.
  struct SampleMaking {
    const NativeFormat& format;
    ImageBufferPool* images;  // null: the frame is delivered as it is
    FrameConverter* converter;
    bool image;  // delivered as it is, in a 2-D buffer
  };
  SampleMaking sampleMakingLocked() ZUL_REQUIRES(mutex_) {
    const bool convert = current_.rgb32;
    return {*current_.format, convert ? images_.get() : nullptr, converter_.get(), current_.image};
  }

  // Outside mutex_: the frame as the completion's sample and time stamp (the conversion runs
  // here). A converted frame's buffer goes back to the device before this returns.
  HRESULT complete(const SampleMaking& making, FrameRef frame, Completion* done) {
    done->timestamp = frame->timestamp;
    return makeSample(frame, making, &done->sample);
  }

  // The frame as the completion's sample, made with mutex_ released.
  HRESULT buildSample(MutexLock& lock, FrameRef frame, Completion* done) ZUL_REQUIRES(mutex_) {
    const SampleMaking making = sampleMakingLocked();
    activeRead_ = true;
    HRESULT hr;
    {
      MutexUnlock unlocked(lock, mutex_);
      hr = complete(making, std::move(frame), done);
    }
    activeRead_ = false;
    return hr;
  }

  // The front read of an asynchronous reader, waited for with mutex_ released: S_OK with
  // *frame, S_FALSE when the wait was woken (a Flush), or the read's failure.
  HRESULT takeFrame(MutexLock& lock, Request& request, FrameRef* frame) ZUL_REQUIRES(mutex_) {
    if (FAILED(streamError_)) return streamError_;
    if (HRESULT hr = openStreamLocked(); FAILED(hr)) return hr;
    if (!request.started) {
      request.started = true;
      // A fault point stands for a device that fails or is lost while streaming (once a read).
      if (HRESULT hr = cameraFault("FrameStream::nextFrame"); FAILED(hr)) return hr;
    }
    std::shared_ptr<FrameStream> stream = stream_;
    inStreamWait_ = true;
    HRESULT hr;
    {
      MutexUnlock unlocked(lock, mutex_);
      hr = stream->waitFrame(frame, FrameStream::Clock::time_point::max());
      stream.reset();  // a release waiting for this wait to end closes the stream itself
    }
    inStreamWait_ = false;
    streamLeft_.notifyAll();
    if (hr == MF_E_OPERATION_CANCELLED && FAILED(streamError_)) hr = streamError_;
    return hr;
  }

  // Outside mutex_: the frame as a sample, referenced or converted once into a pooled buffer.
  // The sample and its buffer are the reader's recycled ones.
  HRESULT makeSample(const FrameRef& frame, const SampleMaking& making, ComPtr<IMFSample>* out) {
    const NativeFormat& format = making.format;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = S_OK;
    if (making.images != nullptr) {
      BYTE* pixels = nullptr;
      LONG pitch = 0;
      if (hr = making.images->take(buffer.put(), &pixels, &pitch); FAILED(hr)) return hr;
      if (hr = cameraFault("FrameConverter::toRgb32"); FAILED(hr)) return hr;
      if (hr = making.converter->toRgb32(*frame, pixels, pitch); FAILED(hr)) return hr;
    } else {
      // The sample's buffer is the device's own.
      hr = E_FAIL;
      if (frame->pitch != 0 && making.image)
        hr = frameBuffers_.wrap2D(frame, frame->subtype.Data1, buffer.put());
      if (FAILED(hr)) hr = frameBuffers_.wrapFlat(frame, buffer.put());
    }
    if (FAILED(hr)) return hr;

    std::optional<LONGLONG> duration;
    if (format.fpsNumerator && format.fpsDenominator && *format.fpsNumerator != 0)
      duration = kUnitsPerSecond * *format.fpsDenominator / *format.fpsNumerator;
    const AttributeStore::Scalar attributes[] = {
        {ZULSampleExtension_DroppedFrames, MF_ATTRIBUTE_UINT32, frame->droppedFrames},
        {ZULSampleExtension_CorruptedFrames, MF_ATTRIBUTE_UINT32, frame->corruptedFrames},
        {ZULSampleExtension_CaptureTime, MF_ATTRIBUTE_UINT64,
         static_cast<UINT64>(frame->captureTime)},
    };
    const size_t attributeCount = frame->captureTime != 0 ? 3 : 2;  // a capture time when known
    ComPtr<IMFSample> sample;
    if (hr = samples_.takeFilled(
            {std::move(buffer), frame->timestamp, duration, attributes, attributeCount},
            sample.put());
        FAILED(hr))
      return hr;
    *out = std::move(sample);
    return S_OK;
  }

  // The delivery thread of an asynchronous reader: serves the queue in order, one request at a
  // time, waiting for the device and calling back without holding mutex_, until the reader is
  // released or its reading has ended with the queue served.
  void deliver() ZUL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      if (released_ || (ended_ && queue_.empty())) break;
      if (queue_.empty()) {
        requested_.wait(lock);
        continue;
      }
      if (queue_.front().flush) {
        const DWORD stream = queue_.front().stream;
        queue_.pop_front();
        flushPending_ = false;
        ComPtr<IMFSourceReaderCallback> callback = callback_;
        lock.unlock();
        callback->OnFlush(stream);
        callback.reset();
        lock.lock();
        continue;
      }
      if (errorReported_) {  // the stream's failure has been delivered once
        queue_.pop_front();
        continue;
      }
      FrameRef frame;
      Completion done;
      done.flags = MF_SOURCE_READERF_ERROR;
      const UINT64 epoch = flushEpoch_;
      done.status = takeFrame(lock, queue_.front(), &frame);
      // A Flush or the release meanwhile dropped the read; a woken wait looks again.
      if (released_ || epoch != flushEpoch_ || done.status == S_FALSE) {
        lock.unlock();
        frame.reset();
        lock.lock();
        continue;
      }
      queue_.pop_front();
      if (done.status == S_OK) done.status = buildSample(lock, std::move(frame), &done);
      if (released_ || epoch != flushEpoch_) {
        lock.unlock();
        done.sample.reset();
        lock.lock();
        continue;
      }
      if (SUCCEEDED(done.status)) {
        done.flags = 0;
      } else {
        streamError_ = done.status;
        errorReported_ = true;
      }
      ComPtr<IMFSourceReaderCallback> callback = callback_;
      lock.unlock();
      callback->OnReadSample(done.status, kVideoStream, done.flags, done.timestamp,
                             done.sample.get());
      done.sample.reset();
      callback.reset();
      lock.lock();
    }
    delivering_ = false;
  }

  // Taken under nothing of the reader's but syncReadMutex_; under it the reader opens, wakes and
  // cancels streams (their locks) and starts its delivery thread (the thread registry's lock).
  // Released around the device wait, the conversion and every callback.
  Mutex mutex_ ZUL_ACQUIRED_AFTER(syncReadMutex_);
  Mutex syncReadMutex_;  // one synchronous read at a time

  const CameraRef camera_;
  ComPtr<IMFSourceReaderCallback> callback_
      ZUL_GUARDED_BY(mutex_);  // null: synchronous; dropped on release
  const bool async_;
  const bool videoProcessing_;
  const bool disconnectOnShutdown_;

  ComPtr<IMFMediaSource> source_ ZUL_GUARDED_BY(mutex_);
  bool released_ ZUL_GUARDED_BY(mutex_) = false;
  bool selected_ ZUL_GUARDED_BY(mutex_) = true;
  CurrentFormat current_ ZUL_GUARDED_BY(mutex_);
  std::shared_ptr<FrameStream> stream_ ZUL_GUARDED_BY(mutex_);
  size_t streamFormat_ ZUL_GUARDED_BY(mutex_) = 0;
  // Thread-safe, and set once by init(): used outside mutex_.
  SamplePool samples_;
  FrameBufferPool frameBuffers_;
  // Set under mutex_ while no read is active; the one active read uses them outside the lock.
  std::unique_ptr<ImageBufferPool> images_ ZUL_GUARDED_BY(mutex_);
  UINT32 imagesWidth_ ZUL_GUARDED_BY(mutex_) = 0;
  UINT32 imagesHeight_ ZUL_GUARDED_BY(mutex_) = 0;
  std::unique_ptr<FrameConverter> converter_ ZUL_GUARDED_BY(mutex_);
  bool activeRead_ ZUL_GUARDED_BY(mutex_) = false;
  HRESULT streamError_ ZUL_GUARDED_BY(mutex_) = S_OK;
  bool errorReported_ ZUL_GUARDED_BY(mutex_) = false;
  RequestQueue queue_ ZUL_GUARDED_BY(mutex_);
  CondVar requested_;  // a request queued, the reader released or its reading ended
  bool delivering_ ZUL_GUARDED_BY(mutex_) = false;    // the delivery thread runs
  bool inStreamWait_ ZUL_GUARDED_BY(mutex_) = false;  // it waits in the stream, mutex_ released
  CondVar streamLeft_;                                // it has left the stream's wait
  bool ended_ ZUL_GUARDED_BY(mutex_) = false;         // by the last MFShutdown
  bool flushPending_ ZUL_GUARDED_BY(mutex_) = false;
  UINT64 flushEpoch_ ZUL_GUARDED_BY(mutex_) = 0;
  // Bumped by a Flush and by every end of reading: a synchronous read waiting for the device
  // checks it after each wake.
  std::atomic<UINT64> wakes_{0};
};

// The readers alive, for MFShutdown. A leaf lock: nothing is taken under it.
Mutex gReadersMutex;
struct ReaderEntry {
  const ReaderCore* core;
  std::weak_ptr<ReaderCore> ref;
};
std::vector<ReaderEntry> gReaders ZUL_GUARDED_BY(gReadersMutex);

HRESULT rememberReader(const std::shared_ptr<ReaderCore>& core) {
  MutexLock lock(gReadersMutex);
  try {
    gReaders.push_back(ReaderEntry{core.get(), core});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void forgetReader(const ReaderCore* core) {
  MutexLock lock(gReadersMutex);
  std::erase_if(gReaders, [core](const ReaderEntry& e) { return e.core == core; });
}

// ---- SourceReader
// --------------------------------------------------------------------------------

class SourceReader final : public Object<IMFSourceReader> {
 public:
  explicit SourceReader(std::shared_ptr<ReaderCore> core) : core_(std::move(core)) {}

  // Whether the video stream is selected (it is at first). E_POINTER; MF_E_INVALIDSTREAMNUMBER for
  // a stream other than 0 and MF_SOURCE_READER_FIRST_VIDEO_STREAM. Thread-safe.
  HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD dwStreamIndex, BOOL* pfSelected) override {
    if (pfSelected == nullptr) return E_POINTER;
    if (!isVideoStream(dwStreamIndex)) return MF_E_INVALIDSTREAMNUMBER;
    return core_->getSelection(pfSelected);
  }

  // Selects or deselects the video stream (also as MF_SOURCE_READER_ALL_STREAMS); reads of a
  // deselected stream are refused with MF_E_INVALIDREQUEST. MF_E_INVALIDSTREAMNUMBER otherwise.
  HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD dwStreamIndex, BOOL fSelected) override {
    if (!isVideoStream(dwStreamIndex) && dwStreamIndex != MF_SOURCE_READER_ALL_STREAMS)
      return MF_E_INVALIDSTREAMNUMBER;
    return core_->setSelection(fSelected);
  }

  // A new media type describing native format dwMediaTypeIndex in the device's order (or the
  // current one for MF_SOURCE_READER_CURRENT_TYPE_INDEX): major type, subtype, and the frame
  // size, frame rate, aspect ratio and stride the device states. E_POINTER;
  // MF_E_INVALIDSTREAMNUMBER for a bad stream; MF_E_NO_MORE_TYPES past the last type; a fault
  // point "IMFSourceReader::GetNativeMediaType" (for the camera). Thread-safe.
  HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                               IMFMediaType** ppMediaType) override {
    if (ppMediaType == nullptr) return E_POINTER;
    *ppMediaType = nullptr;
    if (!isVideoStream(dwStreamIndex)) return MF_E_INVALIDSTREAMNUMBER;
    if (HRESULT hr = core_->cameraFault("IMFSourceReader::GetNativeMediaType"); FAILED(hr))
      return hr;
    return core_->getNativeType(dwMediaTypeIndex, ppMediaType);
  }

  // A copy of the type the reader delivers, with MF_MT_DEFAULT_STRIDE (for uncompressed types).
  // E_POINTER; MF_E_INVALIDSTREAMNUMBER; MF_E_INVALIDREQUEST for a device without formats.
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD dwStreamIndex,
                                                IMFMediaType** ppMediaType) override {
    if (ppMediaType == nullptr) return E_POINTER;
    *ppMediaType = nullptr;
    if (!isVideoStream(dwStreamIndex)) return MF_E_INVALIDSTREAMNUMBER;
    return core_->getCurrentType(ppMediaType);
  }

  // Accepts the first native type with the given subtype, and frame size and frame rate where
  // the type states them. With video processing enabled it also accepts RGB32 at a frame size
  // that a native type has, converting from that size's first uncompressed convertible type, or
  // else its MJPG type. MF_E_INVALIDMEDIATYPE for anything else, and for a type the device
  // refuses now (its other failures as they are); E_POINTER;
  // MF_E_INVALIDSTREAMNUMBER; MF_E_INVALIDREQUEST while a read is pending; a fault point
  // "IMFSourceReader::SetCurrentMediaType". Thread-safe.
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD dwStreamIndex, DWORD* /*pdwReserved*/,
                                                IMFMediaType* pMediaType) override {
    if (pMediaType == nullptr) return E_POINTER;
    if (!isVideoStream(dwStreamIndex)) return MF_E_INVALIDSTREAMNUMBER;
    if (HRESULT hr = core_->cameraFault("IMFSourceReader::SetCurrentMediaType"); FAILED(hr))
      return hr;
    return core_->setCurrentType(pMediaType);
  }

  // A live camera cannot seek: MF_E_INVALIDREQUEST.
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, const PROPVARIANT&) override {
    return MF_E_INVALIDREQUEST;
  }

  // Asynchronous reader: queues the request and returns at once; the callback's OnReadSample is
  // called exactly once for it on the reader's delivery thread (unless the reader is flushed or
  // released first), with the status, stream index 0, the stream flags, the time stamp and the
  // sample (one buffer, an IMF2DBuffer at the frame's own pitch for uncompressed frames). The four
  // out arguments must be null (E_INVALIDARG otherwise). Synchronous reader: waits for the frame on
  // the caller's thread and returns the same values (pdwStreamFlags and ppSample required:
  // E_POINTER); a Flush meanwhile cancels the read (S_OK, flags 0, no sample), the last
  // MFShutdown ends it (MF_E_SHUTDOWN), and after 10 s without a frame it returns
  // HRESULT_FROM_WIN32(ERROR_TIMEOUT), no sample, and reading goes on.
  // A failing device or stream completes the read with its failure and MF_SOURCE_READERF_ERROR,
  // once; later reads return that failure (MF_E_SHUTDOWN after the source's Shutdown or the last
  // MFShutdown, which completes an outstanding read with it).
  // MF_E_INVALIDSTREAMNUMBER; MF_E_INVALIDREQUEST for a deselected stream; MF_E_NOTACCEPTING
  // while a flush is pending; the failure to start the delivery thread at the first request
  // (E_OUTOFMEMORY, or its fault point's); a fault point "IMFSourceReader::ReadSample".
  // Thread-safe.
  HRESULT STDMETHODCALLTYPE ReadSample(DWORD dwStreamIndex, DWORD /*dwControlFlags*/,
                                       DWORD* pdwActualStreamIndex, DWORD* pdwStreamFlags,
                                       LONGLONG* pllTimestamp, IMFSample** ppSample) override {
    const bool async = core_->async();
    if (async && (pdwActualStreamIndex || pdwStreamFlags || pllTimestamp || ppSample))
      return E_INVALIDARG;
    if (!async && (pdwStreamFlags == nullptr || ppSample == nullptr)) return E_POINTER;
    if (!async) {
      *ppSample = nullptr;
      *pdwStreamFlags = 0;
    }
    if (!isVideoStream(dwStreamIndex)) return MF_E_INVALIDSTREAMNUMBER;
    if (HRESULT hr = core_->cameraFault("IMFSourceReader::ReadSample"); FAILED(hr)) return hr;
    if (async) return core_->queueRead();
    if (pdwActualStreamIndex != nullptr) *pdwActualStreamIndex = kVideoStream;
    return core_->readNow(pdwStreamFlags, pllTimestamp, ppSample);
  }

  // Discards queued requests; an asynchronous reader then calls OnFlush with dwStreamIndex on a
  // delivery thread (a read already waiting for the device is dropped, not delivered); a
  // synchronous read waiting for the device returns at once with no sample.
  // MF_E_INVALIDSTREAMNUMBER for a bad stream.
  HRESULT STDMETHODCALLTYPE Flush(DWORD dwStreamIndex) override {
    if (!isVideoStream(dwStreamIndex) && dwStreamIndex != MF_SOURCE_READER_ALL_STREAMS)
      return MF_E_INVALIDSTREAMNUMBER;
    return core_->flush(dwStreamIndex);
  }

  // No services: MF_E_UNSUPPORTED_SERVICE; E_POINTER.
  HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID,
                                                LPVOID* ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    return MF_E_UNSUPPORTED_SERVICE;
  }

  // MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS of MF_SOURCE_READER_MEDIASOURCE (a live
  // source); MF_E_ATTRIBUTENOTFOUND for other attributes; MF_E_INVALIDSTREAMNUMBER; E_POINTER.
  HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD dwStreamIndex, REFGUID guidAttribute,
                                                     PROPVARIANT* pvarAttribute) override {
    if (pvarAttribute == nullptr) return E_POINTER;
    if (!isVideoStream(dwStreamIndex) && dwStreamIndex != MF_SOURCE_READER_MEDIASOURCE)
      return MF_E_INVALIDSTREAMNUMBER;
    if (dwStreamIndex != MF_SOURCE_READER_MEDIASOURCE ||
        guidAttribute != MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS)
      return MF_E_ATTRIBUTENOTFOUND;
    PropVariantInit(pvarAttribute);
    pvarAttribute->vt = VT_UI4;
    pvarAttribute->ulVal = MFMEDIASOURCE_IS_LIVE;
    return S_OK;
  }

 private:
  // The host waits for this (StopCapture): the stream's buffers and the RGB32 pool, when they go
  // with it, are unmapped on a short thread of their own instead of the host's.
  ~SourceReader() override {
    PageReleaseDeferral deferral(postPageRelease);
    core_->release();
    core_.reset();
  }

  static bool postPageRelease(std::function<void()> task) {
    return mediaFoundationStarted() &&
           SUCCEEDED(PlatformThreads::start("zul-unmap", std::move(task)));
  }

  std::shared_ptr<ReaderCore> core_;
};

}  // namespace

void endAllReaders() {
  std::vector<std::shared_ptr<ReaderCore>> readers;
  {
    MutexLock lock(gReadersMutex);
    try {
      readers.reserve(gReaders.size());
    } catch (const std::bad_alloc&) {
      return;
    }
    for (const ReaderEntry& entry : gReaders)
      if (auto core = entry.ref.lock()) readers.push_back(std::move(core));
  }
  for (const auto& core : readers) core->endByShutdown();
}

}  // namespace zul::platform

// MFCreateSourceReaderFromMediaSource: a reader over one of the platform's device media sources.
// From pAttributes (may be null): MF_SOURCE_READER_ASYNC_CALLBACK (an IMFSourceReaderCallback:
// asynchronous; absent: synchronous), MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING or its advanced
// form (nonzero: RGB32 by conversion), MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN
// (nonzero: releasing the reader leaves the source running; by default it shuts it down).
// E_POINTER; E_INVALIDARG for a source that is not a device source of this platform; the
// callback's E_NOINTERFACE; MF_E_PLATFORM_NOT_INITIALIZED before MFStartup; MF_E_SHUTDOWN for a
// shut-down source; E_OUTOFMEMORY; a fault point "MFCreateSourceReaderFromMediaSource" (for the
// camera). Thread-safe.
HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* pMediaSource,
                                            IMFAttributes* pAttributes,
                                            IMFSourceReader** ppSourceReader) {
  using namespace zul::platform;
  if (ppSourceReader == nullptr || pMediaSource == nullptr) return E_POINTER;
  *ppSourceReader = nullptr;
  DeviceMediaSource* device = deviceMediaSourceOf(pMediaSource);
  if (device == nullptr) return E_INVALIDARG;
  if (HRESULT hr = injectedFault("MFCreateSourceReaderFromMediaSource",
                                 device->camera()->identity().friendlyName.c_str());
      FAILED(hr))
    return hr;
  if (!mediaFoundationStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
  if (device->isShutDown()) return MF_E_SHUTDOWN;

  ComPtr<IMFSourceReaderCallback> callback;
  bool videoProcessing = false, disconnect = false;
  if (pAttributes != nullptr) {
    const HRESULT hr = pAttributes->GetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK,
                                               IID_IMFSourceReaderCallback, callback.putVoid());
    if (FAILED(hr) && hr != MF_E_ATTRIBUTENOTFOUND) return hr;
    UINT32 value = 0;
    if (SUCCEEDED(pAttributes->GetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, &value)) &&
        value != 0)
      videoProcessing = true;
    if (SUCCEEDED(
            pAttributes->GetUINT32(MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING, &value)) &&
        value != 0)
      videoProcessing = true;
    if (SUCCEEDED(
            pAttributes->GetUINT32(MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN, &value)) &&
        value != 0)
      disconnect = true;
  }

  std::shared_ptr<ReaderCore> core;
  try {
    core = std::make_shared<ReaderCore>(ComPtr<IMFMediaSource>(pMediaSource), device->camera(),
                                        std::move(callback), videoProcessing, disconnect);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (HRESULT hr = core->init(); FAILED(hr)) return hr;
  if (HRESULT hr = device->addListener(core); FAILED(hr)) return hr;
  if (HRESULT hr = rememberReader(core); FAILED(hr)) return hr;
  auto* reader = new (std::nothrow) SourceReader(core);
  if (reader == nullptr) {
    forgetReader(core.get());
    return E_OUTOFMEMORY;
  }
  *ppSourceReader = reader;
  return S_OK;
}
