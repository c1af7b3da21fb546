// Media buffers: one implementation for flat and 2-D buffers, over owned or borrowed memory.
#pragma once

#include <memory>

#include <zulplatform/mf.h>

#include "internal.h"

namespace zul::platform {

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

}  // namespace zul::platform
