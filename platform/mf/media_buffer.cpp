// Media buffers: flat and 2-D, over owned or borrowed memory, with the published lock rules.
#include "mf/media_buffer.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "faults/faults.h"
#include "formats/pixel_formats.h"
#include "memory/pages.h"
#include "objects/object.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

// The shape of an image held in a 2-D buffer.
struct ImageShape {
  PixelFormatLayout layout;
  DWORD height = 0;
  LONG pitch = 0;              // bytes from one row to the next; negative when bottom-up
  BYTE* scanline0 = nullptr;   // top row
  DWORD contiguousLength = 0;  // bytes of the image at the minimum stride
};

// One plane's rows: how many, their distance in the buffer and in the contiguous form.
struct PlaneRows {
  UINT64 rows;
  UINT64 pitch;
  UINT64 contiguousPitch;
};

// The planes of a top-down image whose first plane's rows are `pitch` bytes apart.
int planesOf(const PixelFormatLayout& layout, UINT64 height, UINT64 pitch, UINT64 minimum,
             PlaneRows (&planes)[3]) {
  const UINT64 halfRows = (height + 1) / 2;
  planes[0] = {height, pitch, minimum};
  switch (layout.chroma) {
    case ChromaPlanes::kNone:
      return 1;
    case ChromaPlanes::kInterleaved420:
      planes[1] = {halfRows, pitch, minimum};
      return 2;
    case ChromaPlanes::kSeparate420:
      planes[1] = {halfRows, (pitch + 1) / 2, (minimum + 1) / 2};
      planes[2] = planes[1];
      return 3;
    case ChromaPlanes::kInterleaved422:
      planes[1] = {height, pitch, minimum};
      return 2;
    case ChromaPlanes::kInterleaved411:
      planes[1] = {height, (pitch + 1) / 2, (minimum + 1) / 2};
      return 2;
  }
  return 1;
}

}  // namespace

// A media buffer. In 2-D mode it also offers IMF2DBuffer and keeps an image shape; in flat mode
// QueryInterface refuses IMF2DBuffer. The memory is either owned (owned_) or borrowed and kept
// alive by keeper_ or frame_. Lock and Lock2D count their nesting; one kind of lock excludes the
// other. A buffer of a pool (home_) goes back to it on its last Release instead of being deleted.
// Every method is safe to call from any thread.
class MediaBuffer final : public Object<IMFMediaBuffer, IMF2DBuffer> {
 public:
  MediaBuffer(BYTE* memory, DWORD maxLength, DWORD currentLength, std::unique_ptr<BYTE[]> owned,
              std::shared_ptr<const void> keeper, const ImageShape* shape,
              Recycler<MediaBuffer>* home = nullptr)
      : memory_(memory),
        maxLength_(maxLength),
        currentLength_(currentLength),
        owned_(std::move(owned)),
        keeper_(std::move(keeper)),
        twoD_(shape != nullptr),
        home_(home) {
    if (shape) shape_ = *shape;
  }

  // A pooled buffer, new or back, made to wrap `frame`'s memory: as the constructor would. Only
  // the pool's caller holds it yet, so its lock is not taken.
  void wrap(BYTE* memory, DWORD maxLength, DWORD currentLength, FrameRef frame,
            const ImageShape* shape) ZUL_NO_THREAD_SAFETY_ANALYSIS {
    memory_ = memory;
    maxLength_ = maxLength;
    currentLength_ = currentLength;
    frame_ = std::move(frame);
    twoD_ = shape != nullptr;
    shape_ = shape ? *shape : ImageShape{};
  }

  // A pooled buffer that came back, handed out again with its memory and shape as they were and
  // its current length `currentLength`.
  void reuse(DWORD currentLength) ZUL_NO_THREAD_SAFETY_ANALYSIS {
    reusedWithCountOne();
    currentLength_ = currentLength;
  }
  void reuse() { reusedWithCountOne(); }

  BYTE* scanline0() const { return shape_.scanline0; }
  LONG pitch() const { return shape_.pitch; }

  // Lock: the buffer's memory, its maximum and current length (each out-pointer but the first
  // may be null). A device frame's buffer that was locked is restored before the device hands it
  // out again, so what a host writes reaches no later frame. Locks nest: each needs one Unlock.
  // MF_E_INVALIDREQUEST while Lock2D holds the buffer. A 2-D buffer whose rows are not at the
  // minimum stride hands out a contiguous copy, which Unlock writes back. A fault point
  // "IMFMediaBuffer::Lock" can make it fail (also the sample's own locks, for a contiguous copy of
  // its buffers).
  HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength,
                                 DWORD* pcbCurrentLength) override {
    if (!ppbBuffer) return E_POINTER;
    if (const HRESULT hr = injectedFault("IMFMediaBuffer::Lock"); FAILED(hr)) return hr;
    MutexLock lock(mutex_);
    if (lock2DCount_ > 0) return MF_E_INVALIDREQUEST;
    if (lockCount_ == 0 && twoD_ && !contiguous()) {
      copy_.reset(new (std::nothrow) BYTE[shape_.contiguousLength ? shape_.contiguousLength : 1]);
      if (!copy_) return E_OUTOFMEMORY;
      copyImage(copy_.get(), /*toContiguous=*/true);
    }
    ++lockCount_;
    frame_.exposeForWriting();  // the host may write into the device's frame
    *ppbBuffer = copy_ ? copy_.get() : memory_;
    if (pcbMaxLength) *pcbMaxLength = maxLength_;
    if (pcbCurrentLength) *pcbCurrentLength = currentLength_;
    return S_OK;
  }

  // Unlock: undoes one Lock. On a buffer that Lock does not hold it does nothing and succeeds, as
  // the original system-memory buffers do (their published failure is a Direct3D surface's).
  HRESULT STDMETHODCALLTYPE Unlock() override {
    MutexLock lock(mutex_);
    if (lockCount_ == 0) return S_OK;
    if (--lockCount_ == 0 && copy_) {
      copyImage(copy_.get(), /*toContiguous=*/false);
      copy_.reset();
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override {
    if (!pcbCurrentLength) return E_POINTER;
    MutexLock lock(mutex_);
    *pcbCurrentLength = currentLength_;
    return S_OK;
  }

  // SetCurrentLength: E_INVALIDARG beyond the maximum length.
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override {
    MutexLock lock(mutex_);
    if (cbCurrentLength > maxLength_) return E_INVALIDARG;
    currentLength_ = cbCurrentLength;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override {
    if (!pcbMaxLength) return E_POINTER;
    *pcbMaxLength = maxLength_;
    return S_OK;
  }

  // Lock2D: the top row and the pitch (negative for a bottom-up image). Locks nest: each needs
  // one Unlock2D. MF_E_INVALIDREQUEST while Lock holds the buffer. A fault point
  // "IMF2DBuffer::Lock2D" can make it fail.
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** ppbScanline0, LONG* plPitch) override {
    if (!ppbScanline0 || !plPitch) return E_POINTER;
    if (const HRESULT hr = injectedFault("IMF2DBuffer::Lock2D"); FAILED(hr)) return hr;
    MutexLock lock(mutex_);
    if (lockCount_ > 0) return MF_E_INVALIDREQUEST;
    ++lock2DCount_;
    frame_.exposeForWriting();
    *ppbScanline0 = shape_.scanline0;
    *plPitch = shape_.pitch;
    return S_OK;
  }

  // Unlock2D: undoes one Lock2D; HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED) when Lock2D does not
  // hold the buffer, as the original buffers answer.
  HRESULT STDMETHODCALLTYPE Unlock2D() override {
    MutexLock lock(mutex_);
    if (lock2DCount_ == 0) return HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED);
    --lock2DCount_;
    return S_OK;
  }

  // GetScanline0AndPitch: what Lock2D gave, valid only while Lock2D holds the buffer;
  // HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION) otherwise, as published.
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) override {
    if (!pbScanline0 || !plPitch) return E_POINTER;
    MutexLock lock(mutex_);
    if (lock2DCount_ == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION);
    *pbScanline0 = shape_.scanline0;
    *plPitch = shape_.pitch;
    return S_OK;
  }

  // IsContiguousFormat: TRUE when the rows are at the format's minimum stride.
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* pfIsContiguous) override {
    if (!pfIsContiguous) return E_POINTER;
    *pfIsContiguous = contiguous() ? TRUE : FALSE;
    return S_OK;
  }

  // GetContiguousLength: bytes of the image at the minimum stride.
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* pcbLength) override {
    if (!pcbLength) return E_POINTER;
    *pcbLength = shape_.contiguousLength;
    return S_OK;
  }

  // ContiguousCopyTo / ContiguousCopyFrom: the image to or from a contiguous buffer (rows at
  // the minimum stride, bottom-up when the buffer's image is). E_INVALIDARG when that buffer is
  // smaller than the contiguous length.
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) override {
    if (!pbDestBuffer) return E_POINTER;
    if (cbDestBuffer < shape_.contiguousLength) return E_INVALIDARG;
    MutexLock lock(mutex_);
    copyImage(pbDestBuffer, /*toContiguous=*/true);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* pbSrcBuffer,
                                               DWORD cbSrcBuffer) override {
    if (!pbSrcBuffer) return E_POINTER;
    if (cbSrcBuffer < shape_.contiguousLength) return E_INVALIDARG;
    MutexLock lock(mutex_);
    copyImage(const_cast<BYTE*>(pbSrcBuffer), /*toContiguous=*/false);
    return S_OK;
  }

 protected:
  bool offersInterface(REFIID riid) const override {
    return twoD_ || !IsEqualGUID(riid, IID_IMF2DBuffer);
  }

  // A pooled buffer goes back unlocked, without the frame it wrapped (which goes back to its
  // device here), keeping memory of its own for the next image. At count 0 no other thread can
  // reach the buffer (the count's release ordered their accesses before this), so its lock is
  // not taken.
  void lastReleased() ZUL_NO_THREAD_SAFETY_ANALYSIS override {
    if (home_ == nullptr) {
      delete this;
      return;
    }
    lockCount_ = 0;
    lock2DCount_ = 0;
    copy_.reset();
    frame_.reset();
    keptForReuse();
    home_->giveBack(this, true);
  }

 private:
  bool contiguous() const {
    const LONG pitch = shape_.pitch < 0 ? -shape_.pitch : shape_.pitch;
    return pitch == shape_.layout.minimumStride;
  }

  // Copies the image between the buffer's rows and a contiguous form at `other`.
  void copyImage(BYTE* other, bool toContiguous) ZUL_REQUIRES(mutex_) {
    const UINT64 minimum = static_cast<UINT64>(shape_.layout.minimumStride);
    if (shape_.layout.singlePlane()) {
      // Row r of the image (0 = top) in the contiguous form: top-down, or bottom-up when the
      // buffer's own image is.
      const bool bottomUp = shape_.pitch < 0;
      for (UINT64 r = 0; r < shape_.height; ++r) {
        BYTE* row = shape_.scanline0 + static_cast<std::ptrdiff_t>(r) * shape_.pitch;
        BYTE* flat = other + (bottomUp ? (shape_.height - 1 - r) : r) * minimum;
        if (toContiguous)
          std::memcpy(flat, row, minimum);
        else
          std::memcpy(row, flat, minimum);
      }
      return;
    }
    PlaneRows planes[3];
    const int count =
        planesOf(shape_.layout, shape_.height, static_cast<UINT64>(shape_.pitch), minimum, planes);
    BYTE* source = shape_.scanline0;
    BYTE* flat = other;
    for (int p = 0; p < count; ++p) {
      for (UINT64 r = 0; r < planes[p].rows; ++r) {
        if (toContiguous)
          std::memcpy(flat, source, planes[p].contiguousPitch);
        else
          std::memcpy(source, flat, planes[p].contiguousPitch);
        source += planes[p].pitch;
        flat += planes[p].contiguousPitch;
      }
    }
  }

  Mutex mutex_;
  // Set at construction, or by wrap() while only the pool has the buffer.
  BYTE* memory_;  // first byte of the buffer's memory
  DWORD maxLength_;
  DWORD currentLength_ ZUL_GUARDED_BY(mutex_);
  std::unique_ptr<BYTE[]> owned_;
  std::shared_ptr<const void> keeper_;
  FrameRef frame_;  // a pooled buffer's device frame
  bool twoD_;
  ImageShape shape_;
  Recycler<MediaBuffer>* const home_;  // the pool it goes back to, if any
  int lockCount_ ZUL_GUARDED_BY(mutex_) = 0;
  int lock2DCount_ ZUL_GUARDED_BY(mutex_) = 0;
  // Contiguous copy while Lock holds a non-contiguous image.
  std::unique_ptr<BYTE[]> copy_ ZUL_GUARDED_BY(mutex_);
};

namespace {

HRESULT newBuffer(BYTE* memory, DWORD maxLength, DWORD currentLength, std::unique_ptr<BYTE[]> owned,
                  std::shared_ptr<const void> keeper, const ImageShape* shape,
                  IMFMediaBuffer** out) {
  auto* buffer = new (std::nothrow)
      MediaBuffer(memory, maxLength, currentLength, std::move(owned), std::move(keeper), shape);
  if (!buffer) return E_OUTOFMEMORY;
  *out = buffer;
  return S_OK;
}

// The shape of an image of the format, or MF_E_INVALIDMEDIATYPE / E_INVALIDARG.
HRESULT shapeOf(DWORD format, DWORD width, DWORD height, LONG pitch, ImageShape* shape,
                UINT64* memoryBytes) {
  const auto layout = pixelFormatLayout(format, width);
  if (!layout) return MF_E_INVALIDMEDIATYPE;
  const UINT64 magnitude = pitch < 0 ? UINT64{0} - static_cast<UINT64>(static_cast<INT64>(pitch))
                                     : static_cast<UINT64>(pitch);
  if (magnitude < static_cast<UINT64>(layout->minimumStride)) return E_INVALIDARG;
  if (pitch < 0 && !layout->singlePlane()) return E_INVALIDARG;
  const UINT64 contiguous = layout->imageSize(static_cast<UINT64>(layout->minimumStride), height);
  const UINT64 bytes = layout->imageSize(magnitude, height);
  if (bytes > 0xFFFFFFFFu || contiguous > 0xFFFFFFFFu) return E_INVALIDARG;
  shape->layout = *layout;
  shape->height = height;
  shape->pitch = pitch;
  shape->contiguousLength = static_cast<DWORD>(contiguous);
  *memoryBytes = bytes;
  return S_OK;
}

// Places a shape from shapeOf on borrowed memory whose top row is `scanline0`: the first byte
// of that memory.
BYTE* placeBorrowed(BYTE* scanline0, ImageShape* shape) {
  shape->scanline0 = scanline0;
  if (shape->pitch < 0 && shape->height > 0)
    return scanline0 - static_cast<SIZE_T>(shape->height - 1) *
                           static_cast<SIZE_T>(-static_cast<INT64>(shape->pitch));
  return scanline0;
}

// The shape of an image in borrowed memory (a device frame) whose top row is `scanline0`: as
// wrap2DBuffer takes it, with the first byte of its memory and the memory's size.
HRESULT borrowedShape(BYTE* scanline0, LONG pitch, DWORD format, DWORD width, DWORD height,
                      ImageShape* shape, BYTE** memory, DWORD* bytes) {
  if (!scanline0) return E_INVALIDARG;
  UINT64 size = 0;
  if (const HRESULT hr = shapeOf(format, width, height, pitch, shape, &size); FAILED(hr)) return hr;
  *memory = placeBorrowed(scanline0, shape);
  *bytes = static_cast<DWORD>(size);
  return S_OK;
}

}  // namespace

HRESULT createMemoryBuffer(DWORD maxLength, IMFMediaBuffer** out) {
  if (!out) return E_POINTER;
  std::unique_ptr<BYTE[]> memory(new (std::nothrow) BYTE[maxLength ? maxLength : 1]);
  if (!memory) return E_OUTOFMEMORY;
  BYTE* data = memory.get();
  return newBuffer(data, maxLength, 0, std::move(memory), nullptr, nullptr, out);
}

HRESULT wrapMemoryBuffer(BYTE* data, DWORD maxLength, DWORD currentLength,
                         std::shared_ptr<const void> keeper, IMFMediaBuffer** out) {
  if (!out) return E_POINTER;
  if (!data || currentLength > maxLength) return E_INVALIDARG;
  return newBuffer(data, maxLength, currentLength, nullptr, std::move(keeper), nullptr, out);
}

HRESULT create2DBuffer(DWORD width, DWORD height, DWORD format, BOOL bottomUp,
                       IMFMediaBuffer** out) {
  if (!out) return E_POINTER;
  const auto layout = pixelFormatLayout(format, width);
  if (!layout) return MF_E_INVALIDMEDIATYPE;
  const bool flip = bottomUp && layout->singlePlane();
  const LONG pitch = flip ? -layout->minimumStride : layout->minimumStride;
  ImageShape shape;
  UINT64 bytes = 0;
  if (const HRESULT hr = shapeOf(format, width, height, pitch, &shape, &bytes); FAILED(hr))
    return hr;
  std::unique_ptr<BYTE[]> memory(new (std::nothrow) BYTE[bytes ? bytes : 1]);
  if (!memory) return E_OUTOFMEMORY;
  BYTE* data = memory.get();
  // Bottom-up: the top row is the last row in memory.
  shape.scanline0 =
      flip ? data + static_cast<SIZE_T>(height - 1) * static_cast<SIZE_T>(-pitch) : data;
  return newBuffer(data, static_cast<DWORD>(bytes), 0, std::move(memory), nullptr, &shape, out);
}

HRESULT wrap2DBuffer(BYTE* scanline0, LONG pitch, DWORD format, DWORD width, DWORD height,
                     std::shared_ptr<const void> keeper, IMFMediaBuffer** out) {
  if (!out) return E_POINTER;
  ImageShape shape;
  BYTE* memory = nullptr;
  DWORD bytes = 0;
  if (const HRESULT hr =
          borrowedShape(scanline0, pitch, format, width, height, &shape, &memory, &bytes);
      FAILED(hr))
    return hr;
  return newBuffer(memory, bytes, shape.contiguousLength, nullptr, std::move(keeper), &shape, out);
}

// ---- Pools

// The last frame geometry wrapped, and its shape: a stream's frames all have one.
struct FrameBufferPool::LastShape {
  DWORD format;
  DWORD width;
  DWORD height;
  LONG pitch;
  ImageShape shape;
  DWORD bytes;
};

FrameBufferPool::FrameBufferPool() = default;
FrameBufferPool::~FrameBufferPool() = default;

HRESULT FrameBufferPool::init(size_t kept) { return recycler_.create(kept); }

// Inline: only this file's wraps call it, once a frame.
inline HRESULT FrameBufferPool::take(IMFMediaBuffer** out) const {
  if (MediaBuffer* kept = recycler_->take()) {
    kept->reuse();
    *out = kept;
    return S_OK;
  }
  auto* buffer =
      new (std::nothrow) MediaBuffer(nullptr, 0, 0, nullptr, nullptr, nullptr, recycler_.get());
  if (buffer == nullptr) return E_OUTOFMEMORY;
  recycler_->adopt();
  *out = buffer;
  return S_OK;
}

HRESULT FrameBufferPool::wrap2D(FrameRef frame, DWORD format, IMFMediaBuffer** out) {
  if (!out) return E_POINTER;
  if (!frame || !frame->data) return E_INVALIDARG;
  ImageShape shape;
  DWORD bytes = 0;
  {
    MutexLock lock(shapeMutex_);
    const LastShape* last = lastShape_.get();
    if (last != nullptr && last->format == format && last->width == frame->width &&
        last->height == frame->height && last->pitch == frame->pitch) {
      shape = last->shape;
      bytes = last->bytes;
    } else {
      UINT64 size = 0;
      if (const HRESULT hr =
              shapeOf(format, frame->width, frame->height, frame->pitch, &shape, &size);
          FAILED(hr))
        return hr;
      bytes = static_cast<DWORD>(size);
      // Without memory for it, the next frame's shape is worked out again.
      lastShape_.reset(new (std::nothrow) LastShape{format, frame->width, frame->height,
                                                    frame->pitch, shape, bytes});
    }
  }
  BYTE* memory = placeBorrowed(frame->data, &shape);
  IMFMediaBuffer* buffer = nullptr;
  if (const HRESULT hr = take(&buffer); FAILED(hr)) return hr;
  static_cast<MediaBuffer*>(buffer)->wrap(memory, bytes, shape.contiguousLength, std::move(frame),
                                          &shape);
  *out = buffer;
  return S_OK;
}

HRESULT FrameBufferPool::wrapFlat(FrameRef frame, IMFMediaBuffer** out) {
  if (!out) return E_POINTER;
  if (!frame || !frame->data) return E_INVALIDARG;
  IMFMediaBuffer* buffer = nullptr;
  if (const HRESULT hr = take(&buffer); FAILED(hr)) return hr;
  BYTE* data = frame->data;
  const DWORD length = frame->length;
  static_cast<MediaBuffer*>(buffer)->wrap(data, length, length, std::move(frame), nullptr);
  *out = buffer;
  return S_OK;
}

ImageBufferPool::ImageBufferPool() = default;
ImageBufferPool::~ImageBufferPool() = default;

HRESULT ImageBufferPool::init(DWORD width, DWORD height, DWORD format, size_t kept) {
  const auto layout = pixelFormatLayout(format, width);
  if (!layout) return MF_E_INVALIDMEDIATYPE;
  ImageShape shape;
  UINT64 bytes = 0;
  if (const HRESULT hr = shapeOf(format, width, height, layout->minimumStride, &shape, &bytes);
      FAILED(hr))
    return hr;
  if (const HRESULT hr = recycler_.create(kept); FAILED(hr)) return hr;
  width_ = width;
  height_ = height;
  format_ = format;
  return S_OK;
}

HRESULT ImageBufferPool::take(IMFMediaBuffer** out, BYTE** scanline0, LONG* pitch) {
  MediaBuffer* buffer = recycler_->take();
  if (buffer != nullptr) {
    DWORD contiguous = 0;
    buffer->GetContiguousLength(&contiguous);
    buffer->reuse(contiguous);  // its memory and shape as they were; the host may have set a length
  } else {
    ImageShape shape;
    UINT64 bytes = 0;
    const auto layout = pixelFormatLayout(format_, width_);
    if (!layout) return MF_E_INVALIDMEDIATYPE;
    if (const HRESULT hr = shapeOf(format_, width_, height_, layout->minimumStride, &shape, &bytes);
        FAILED(hr))
      return hr;
    // Page memory, so that a stopped reader's images go back to the system (memory/pages.h).
    std::shared_ptr<PageBuffer> memory;
    try {
      memory = std::make_shared<PageBuffer>(bytes ? bytes : 1);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (!*memory) return E_OUTOFMEMORY;
    BYTE* data = memory->data();
    shape.scanline0 = data;
    buffer = new (std::nothrow) MediaBuffer(data, static_cast<DWORD>(bytes), shape.contiguousLength,
                                            nullptr, std::move(memory), &shape, recycler_.get());
    if (buffer == nullptr) return E_OUTOFMEMORY;
    recycler_->adopt();
  }
  *scanline0 = buffer->scanline0();
  *pitch = buffer->pitch();
  *out = buffer;
  return S_OK;
}

}  // namespace zul::platform

// MFCreateMemoryBuffer: a flat buffer of cbMaxLength bytes, current length 0, without
// IMF2DBuffer. E_POINTER for a null out-pointer, E_OUTOFMEMORY when the memory is not there.
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  if (const HRESULT hr = zul::platform::injectedFault("MFCreateMemoryBuffer"); FAILED(hr))
    return hr;
  return zul::platform::createMemoryBuffer(cbMaxLength, ppBuffer);
}

// MFCreate2DMediaBuffer: a buffer for an uncompressed image, offering IMF2DBuffer, rows at the
// format's minimum stride (MFGetStrideForBitmapInfoHeader), its maximum length the image's
// contiguous length, current length 0. fBottomUp stores a single-plane image bottom-up (negative
// pitch, top row last in memory). MF_E_INVALIDMEDIATYPE for a format it does not know.
HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  if (const HRESULT hr = zul::platform::injectedFault("MFCreate2DMediaBuffer"); FAILED(hr))
    return hr;
  return zul::platform::create2DBuffer(dwWidth, dwHeight, dwFourCC, fBottomUp, ppBuffer);
}
