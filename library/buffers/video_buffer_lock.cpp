// VideoBufferLock and its factory CreateBufferLockInstance.
#include "buffers/video_buffer_lock.h"

namespace zul {

// Takes a reference on the buffer and asks it for IMF2DBuffer; without it the object works in
// flat mode. The choice never changes.
VideoBufferLock::VideoBufferLock(IMFMediaBuffer* buffer) : buffer_(buffer) {
  (void)buffer_->QueryInterface(IID_IMF2DBuffer, buffer2D_.putVoid());
}

// Undoes a held lock through the interface that took it, then releases the media buffer and its
// 2-D interface, in that order.
VideoBufferLock::~VideoBufferLock() {
  Unlock();
  buffer_.reset();
  buffer2D_.reset();
}

// Lock: the address of the image's top row in *scanLine0 and the actual stride in *stride.
// - 2-D mode: IMF2DBuffer::Lock2D's values, passed straight through; defaultStride and
//   heightInPixels are not used.
// - Flat mode: IMFMediaBuffer::Lock; *stride = defaultStride, and the top row is the start of
//   the memory, or for a negative (bottom-up) stride the last of heightInPixels rows of
//   |defaultStride| bytes.
// Results: the buffer's own HRESULT on success or when its lock fails (nothing written then);
// E_POINTER for a null out-pointer; HRESULT_FROM_WIN32(ERROR_INVALID_STATE) while a lock is
// already held (locks do not nest); in flat mode E_INVALIDARG for a negative stride with a
// height of 0, or when the buffer's maximum length cannot hold heightInPixels rows of
// |defaultStride| bytes (the buffer is unlocked again, so the top row never lies outside it).
// Takes no lock of its own: the caller serialises Lock and Unlock.
HRESULT VideoBufferLock::Lock(LONG defaultStride, DWORD heightInPixels, BYTE** scanLine0,
                              LONG* stride) {
  if (scanLine0 == nullptr || stride == nullptr) return E_POINTER;
  if (locked_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

  if (buffer2D_) {
    const HRESULT hr = buffer2D_->Lock2D(scanLine0, stride);
    locked_ = SUCCEEDED(hr) ? TRUE : FALSE;
    return hr;
  }

  if (defaultStride < 0 && heightInPixels == 0) return E_INVALIDARG;
  BYTE* data = nullptr;
  DWORD maxLength = 0;
  // The maximum length is needed only to check a bottom-up image's rows against the buffer.
  const HRESULT hr = buffer_->Lock(&data, defaultStride < 0 ? &maxLength : nullptr, nullptr);
  if (FAILED(hr)) {
    locked_ = FALSE;
    return hr;
  }
  if (defaultStride < 0) {
    const UINT64 rowBytes = static_cast<UINT64>(-static_cast<INT64>(defaultStride));
    if (UINT64{heightInPixels} * rowBytes > maxLength) {
      buffer_->Unlock();
      locked_ = FALSE;
      return E_INVALIDARG;
    }
    // In pointer width: the offset can exceed 32 bits' worth of a signed value.
    *scanLine0 = data + static_cast<SIZE_T>(UINT64{heightInPixels - 1} * rowBytes);
  } else {
    *scanLine0 = data;
  }
  *stride = defaultStride;
  locked_ = TRUE;
  return hr;
}

// Unlock: undoes the held lock (Unlock2D in 2-D mode, Unlock in flat mode; the result is not
// looked at); does nothing when no lock is held.
void VideoBufferLock::Unlock() {
  if (!locked_) return;
  if (buffer2D_)
    (void)buffer2D_->Unlock2D();
  else
    (void)buffer_->Unlock();
  locked_ = FALSE;
}

}  // namespace zul

// CreateBufferLockInstance: a new VideoBufferLock over `buffer` in *out, count 1. E_POINTER for a
// null out-pointer or a null buffer (nothing allocated, the buffer not touched); E_OUTOFMEMORY
// when the allocation fails (the buffer not referenced). Any thread.
ZUL_EXPORT HRESULT ZULCAMERA_CDECL CreateBufferLockInstance(IMFMediaBuffer* buffer,
                                                            IBufferLock** out) {
  if (out == nullptr || buffer == nullptr) return E_POINTER;
  return zul::CreateInstance<zul::VideoBufferLock>(out, buffer);
}
