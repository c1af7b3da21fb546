// VideoBufferLock: the top row and stride of a video frame held in a media buffer.
#pragma once

#include <zulcamera/zulcamera.h>

#include "base/com_object.h"
#include "base/internal.h"

namespace zul {

// Wraps one media buffer; prefers its IMF2DBuffer and otherwise locks it as flat memory, working
// the top row out from the caller's default stride. Remembers whether it holds a lock, so that
// Unlock and the final Release undo exactly the lock that succeeded. One thread at a time uses
// an object (the caller serialises Lock and Unlock); AddRef and Release are interlocked.
class VideoBufferLock final : public ComObject<IBufferLock, VideoBufferLock, IID_IBufferLock> {
 public:
  explicit VideoBufferLock(IMFMediaBuffer* buffer);

  HRESULT Lock(LONG defaultStride, DWORD heightInPixels, BYTE** scanLine0, LONG* stride) override;
  void Unlock() override;

 private:
  friend class ComObject<IBufferLock, VideoBufferLock, IID_IBufferLock>;
  virtual ~VideoBufferLock();

  ComPtr<IMFMediaBuffer> buffer_;
  ComPtr<IMF2DBuffer> buffer2D_;  // null: flat mode
  BOOL locked_ = FALSE;
};

}  // namespace zul
