// V4L2 pixel formats as native media types: the format enumeration over the format table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "devices/device_model.h"
#include "devices/v4l2/v4l2_system.h"

namespace zul::platform {

// How a native format is asked of the driver when a stream opens.
struct V4l2FormatRequest {
  UINT32 pixelFormat = 0;  // V4L2 fourcc
  UINT32 width = 0, height = 0;
  std::optional<v4l2_fract> interval;  // frame interval; absent: the driver's own
  bool compressed = false;             // no pitch: the frame is a byte stream
};

// The media subtype of a V4L2 fourcc, or nothing for a format with no subtype in the format table.
std::optional<GUID> subtypeForPixelFormat(UINT32 pixelFormat);

// Every capture format, frame size and frame interval of the device `node` (open as `fd`), in the
// driver's order, as native formats with the requests that reproduce them (the two vectors run in
// parallel). A fourcc without a subtype in the format table is skipped and reported on the
// diagnostic channel; a stepwise or continuous size range gives the common sizes inside
// it; a discrete interval list gives one format per interval, a range its fastest interval. The
// stride is the driver's bytesperline from VIDIOC_TRY_FMT. Never fails: a device that answers
// nothing has no formats.
void enumerateFormats(V4l2System& system, int fd, const std::string& node,
                      std::vector<NativeFormat>* formats, std::vector<V4l2FormatRequest>* requests);

}  // namespace zul::platform
