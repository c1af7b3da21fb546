// A frame's pixels locked through IBufferLock, as a host reads them, with the stride and the
// buffer's length checked before a byte is read: zulcam's capture and preview read frames so.
#pragma once

#include <cstddef>
#include <string>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "image_writer.h"

namespace zulcam {

// The last byte a frame's planes reach, plus one, at `pitch` bytes per row of the first plane.
size_t bytesReached(PixelLayout layout, UINT32 width, UINT32 height, size_t pitch);

// What a frame is, as the capture chose it.
struct ImageShape {
  PixelLayout layout = PixelLayout::Rgb32;  // one with pixels (not Bytes)
  UINT32 width = 0, height = 0;
  LONG defaultStride = 0;
};

// Locked until unlock() or its end.
class LockedImage {
 public:
  LockedImage() = default;
  LockedImage(LockedImage&& other) noexcept = default;
  LockedImage& operator=(LockedImage&& other) noexcept;
  ~LockedImage() { unlock(); }

  // Locks `buffer`'s frame of `shape`. S_OK; the failing call's HRESULT, with *what naming it;
  // E_UNEXPECTED for a stride shorter than a row (or a planar frame bottom-up), and
  // MF_E_BUFFERTOOSMALL for a buffer shorter than the bytes its stride reaches.
  HRESULT lock(IMFMediaBuffer* buffer, const ImageShape& shape, std::string* what);
  void unlock();

  const BYTE* scanLine0() const { return scanLine0_; }
  LONG stride() const { return stride_; }  // negative: bottom-up
  size_t pitch() const { return static_cast<size_t>(stride_ < 0 ? -LONGLONG{stride_} : stride_); }

 private:
  ComPtr<IBufferLock> lock_;
  BYTE* scanLine0_ = nullptr;
  LONG stride_ = 0;
};

}  // namespace zulcam
