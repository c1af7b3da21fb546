// Media buffers: one implementation for flat and 2-D buffers, over owned or borrowed memory.
#pragma once

#include <cstddef>
#include <memory>

#include <zulplatform/mf.h>

#include "devices/device_model.h"
#include "internal.h"
#include "objects/recycler.h"
#include "sync/mutex.h"

namespace zul::platform {

class MediaBuffer;

// A flat buffer (IMFMediaBuffer only) of maxLength bytes of its own memory, current length 0.
HRESULT createMemoryBuffer(DWORD maxLength, IMFMediaBuffer** out);

// A flat buffer over memory it does not own: `data` .. `data + maxLength`, kept alive by
// `keeper` until the buffer is destroyed (zero copy). The current length starts at
// currentLength (at most maxLength).
HRESULT wrapMemoryBuffer(BYTE* data, DWORD maxLength, DWORD currentLength,
                         std::shared_ptr<const void> keeper, IMFMediaBuffer** out);

// A 2-D buffer (IMFMediaBuffer and IMF2DBuffer) for an image of the format (FOURCC or Direct3D
// format number) with its own memory at the format's minimum stride. bottomUp stores a
// single-plane image with its top row last in memory (negative pitch); planar images are always
// top-down. MF_E_INVALIDMEDIATYPE for a compressed or unknown format.
HRESULT create2DBuffer(DWORD width, DWORD height, DWORD format, BOOL bottomUp,
                       IMFMediaBuffer** out);

// A 2-D buffer over an image in memory it does not own (a device frame), kept alive by `keeper`
// until the buffer is destroyed (zero copy). `scanline0` is the top row, `pitch` the bytes from
// one row to the next (negative for a bottom-up single-plane image; |pitch| at least the
// format's minimum stride, else E_INVALIDARG). The current length starts at the image's
// contiguous length.
HRESULT wrap2DBuffer(BYTE* scanline0, LONG pitch, DWORD format, DWORD width, DWORD height,
                     std::shared_ptr<const void> keeper, IMFMediaBuffer** out);

// A reader's buffers over device frames, recycled as its samples are: a buffer comes back on its
// last Release (from any thread), lets go of its frame then, and wraps a later frame. A buffer the
// host keeps is not back, and the pool makes another; buffers may outlive the pool.
class FrameBufferPool {
 public:
  // Out of line, where the objects it recycles are complete.
  FrameBufferPool();
  ~FrameBufferPool();

  // Keeps up to `kept` buffers that have come back. S_OK; E_OUTOFMEMORY. Once, before the rest.
  HRESULT init(size_t kept);

  // A 2-D buffer over the frame's image as wrap2DBuffer makes one (`format` its FOURCC, the
  // frame's own pitch), holding `frame` until it comes back; wrap2DBuffer's results. Thread-safe.
  HRESULT wrap2D(FrameRef frame, DWORD format, IMFMediaBuffer** out);

  // A flat buffer over the frame's `length` bytes as wrapMemoryBuffer makes one, holding `frame`
  // until it comes back; wrapMemoryBuffer's results. Thread-safe.
  HRESULT wrapFlat(FrameRef frame, IMFMediaBuffer** out);

 private:
  struct LastShape;

  HRESULT take(IMFMediaBuffer** out) const;

  RecyclerOwner<MediaBuffer> recycler_;
  Mutex shapeMutex_;
  std::unique_ptr<LastShape> lastShape_ ZUL_GUARDED_BY(shapeMutex_);
};

// A reader's images of one size and format: 2-D buffers of their own memory at the format's
// minimum stride, top-down, that come back with their memory on their last Release (from any
// thread), so that a converted frame needs no new memory. Buffers may outlive the pool.
class ImageBufferPool {
 public:
  // Out of line, where the objects it recycles are complete.
  ImageBufferPool();
  ~ImageBufferPool();

  // Keeps up to `kept` buffers of width x height of the format (FOURCC or Direct3D format
  // number). S_OK; E_OUTOFMEMORY; MF_E_INVALIDMEDIATYPE, E_INVALIDARG as create2DBuffer. Once.
  HRESULT init(DWORD width, DWORD height, DWORD format, size_t kept);

  // A buffer whose image is for the caller to write (its current length the image's contiguous
  // length), with its top row and pitch. S_OK; E_OUTOFMEMORY. Thread-safe.
  HRESULT take(IMFMediaBuffer** out, BYTE** scanline0, LONG* pitch);

 private:
  RecyclerOwner<MediaBuffer> recycler_;
  DWORD width_ = 0, height_ = 0, format_ = 0;
};

}  // namespace zul::platform
