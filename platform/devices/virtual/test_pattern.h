// Test patterns of virtual cameras, rendered into the memory layout of a native format.
#pragma once

#include <functional>
#include <vector>

#include <zulplatform/types.h>

#include "devices/device_model.h"
#include "devices/virtual/machine_description.h"
#include "internal.h"
#include "memory/pages.h"

namespace zul::platform {

// One rendered frame as it lies in a device buffer, in page memory: a virtual camera keeps it
// while it lives, and the renderer's frame-sized scratch goes back to the system when done.
struct RenderedFrame {
  PageBuffer bytes;       // the whole buffer, and for MJPG room to spare after it
  size_t size = 0;        // of the whole buffer
  size_t dataOffset = 0;  // where row 0 of the top-down image starts (the last row in memory for
                          // a bottom-up RGB image with a negative stride)
  LONG pitch = 0;         // bytes from one row to the next; 0 for MJPG
  DWORD length = 0;       // bytes of image data
};

// BT.601 limited-range ("studio swing") colour of an 8-bit RGB colour.
struct YCbCr {
  BYTE y, cb, cr;
};
YCbCr toYCbCr(BYTE red, BYTE green, BYTE blue);

// Renders the pattern in the format's layout: the format's stride when given, else the minimum
// stride. MF_E_INVALIDMEDIATYPE when the format has no frame size, its subtype is not one that can
// be rendered, a chroma-subsampled layout has an odd width (or, for 4:2:0, height), or the stride
// is smaller than the minimum (or negative for a YUV layout); E_OUTOFMEMORY.
// `allocate`, when given, makes the frame's zeroed memory (a raw layout's), so a caller can have
// it rendered where it wants it.
using PageAllocator = std::function<PageBuffer(size_t bytes)>;
HRESULT renderPattern(const NativeFormat& format, const Pattern& pattern, RenderedFrame* frame,
                      const PageAllocator& allocate = nullptr) noexcept;

}  // namespace zul::platform
