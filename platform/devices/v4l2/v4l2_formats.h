// V4L2 pixel formats as native media types: the format enumeration over the format table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "devices/device_model.h"
#include "devices/v4l2/v4l2_system.h"

namespace zul::platform {

// The fields of a single- or multi-planar v4l2_format the back end reads.
struct V4l2PixFormat {
  UINT32 pixelFormat = 0, width = 0, height = 0;
  UINT32 bytesPerLine = 0;  // of the first plane
  UINT32 planes = 1;        // memory planes: 1, or more for a format like NV12M
};

// A v4l2_format of `bufferType` (V4L2_BUF_TYPE_VIDEO_CAPTURE or _MPLANE) asking for this format
// and size, and the fields the driver answered in one.
v4l2_format makeV4l2Format(UINT32 bufferType, UINT32 pixelFormat, UINT32 width, UINT32 height);
V4l2PixFormat readV4l2Format(const v4l2_format& format);

// How a native format is asked of the driver when a stream opens.
struct V4l2FormatRequest {
  UINT32 bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;  // or V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
  UINT32 pixelFormat = 0;                           // V4L2 fourcc
  UINT32 width = 0, height = 0;
  std::optional<v4l2_fract> interval;  // frame interval; absent: the driver's own
  bool compressed = false;             // no pitch: the frame is a byte stream
};

// The media subtype of a V4L2 fourcc, or nothing for a format with no subtype in the format table.
std::optional<GUID> subtypeForPixelFormat(UINT32 pixelFormat);

// Every capture format of `bufferType`, frame size and frame interval of the device `node` (open
// as `fd`), formats and sizes in the driver's order, each size's rates fastest first, as native
// formats with the requests that reproduce them (the two vectors run in parallel). A fourcc
// without a subtype in the format table, or one whose planes live in separate buffers, is skipped
// and reported on the diagnostic channel; a stepwise or continuous size range gives the common
// sizes inside it; a discrete interval list gives one format per interval, a range its fastest
// interval. The stride is the driver's bytesperline from VIDIOC_TRY_FMT. Never fails: a device
// that answers nothing has no formats.
void enumerateFormats(V4l2System& system, int fd, const std::string& node, UINT32 bufferType,
                      std::vector<NativeFormat>* formats, std::vector<V4l2FormatRequest>* requests);

}  // namespace zul::platform
