// Locking a frame's pixels through IBufferLock, checked.
#include "locked_image.h"

#include <utility>

namespace zulcam {

size_t bytesReached(PixelLayout layout, UINT32 width, UINT32 height, size_t pitch) {
  const size_t row = rowBytes(layout, width);
  const size_t halfWidth = (static_cast<size_t>(width) + 1) / 2;
  const size_t halfHeight = (static_cast<size_t>(height) + 1) / 2;
  switch (layout) {
    case PixelLayout::Nv12:
      return pitch * (height + halfHeight - 1) + halfWidth * 2;
    case PixelLayout::I420:
      return pitch * height + (pitch / 2) * (2 * halfHeight - 1) + halfWidth;
    default:
      return pitch * (height - 1) + row;
  }
}

LockedImage& LockedImage::operator=(LockedImage&& other) noexcept {
  if (this != &other) {
    unlock();
    lock_ = std::move(other.lock_);
    scanLine0_ = std::exchange(other.scanLine0_, nullptr);
    stride_ = std::exchange(other.stride_, 0);
  }
  return *this;
}

HRESULT LockedImage::lock(IMFMediaBuffer* buffer, const ImageShape& shape, std::string* what) {
  unlock();
  ComPtr<IBufferLock> locker;
  HRESULT hr = CreateBufferLockInstance(buffer, locker.put());
  if (FAILED(hr)) return *what = "CreateBufferLockInstance", hr;
  BYTE* scanLine0 = nullptr;
  LONG stride = 0;
  hr = locker->Lock(shape.defaultStride, shape.height, &scanLine0, &stride);
  if (FAILED(hr)) return *what = "IBufferLock::Lock", hr;
  lock_ = std::move(locker);
  scanLine0_ = scanLine0;
  stride_ = stride;

  const size_t row = rowBytes(shape.layout, shape.width);
  const bool planar = shape.layout == PixelLayout::Nv12 || shape.layout == PixelLayout::I420;
  if (!scanLine0 || pitch() < row || (planar && stride < 0)) {
    unlock();
    *what = "IBufferLock::Lock (stride " + std::to_string(stride) + " is shorter than a row of " +
            std::to_string(row) + " bytes)";
    return E_UNEXPECTED;
  }
  // Never read past the buffer: its length must cover every row the stride reaches. A 2-D
  // buffer's rows are its own, at the pitch Lock2D gave, and its current length is that of the
  // contiguous image: padded rows need only that.
  DWORD length = 0;
  size_t needed = bytesReached(shape.layout, shape.width, shape.height, pitch());
  if (const size_t contiguous = frameBytes(shape.layout, shape.width, shape.height);
      needed > contiguous) {
    ComPtr<IMF2DBuffer> twoD;
    if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer, twoD.putVoid()))) needed = contiguous;
  }
  if (SUCCEEDED(buffer->GetCurrentLength(&length)) && length > 0 && length < needed) {
    unlock();
    *what = "IMFMediaBuffer::GetCurrentLength (" + std::to_string(length) + " bytes, a " +
            std::to_string(shape.width) + "x" + std::to_string(shape.height) + " frame needs " +
            std::to_string(needed) + ")";
    return MF_E_BUFFERTOOSMALL;
  }
  return S_OK;
}

void LockedImage::unlock() {
  if (lock_) lock_->Unlock();
  lock_.reset();
  scanLine0_ = nullptr;
  stride_ = 0;
}

}  // namespace zulcam
