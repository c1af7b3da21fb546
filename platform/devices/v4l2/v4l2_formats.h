// V4L2 pixel formats as native media types: the format enumeration over the format table.
#pragma once

#include <optional>
#include <set>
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

// Lists every capture type of one node: each format of its buffer type, frame size and frame
// interval, formats and sizes in the driver's order, each size's rates fastest first, as native
// formats with the requests that reproduce them (the two vectors run in parallel). A fourcc
// without a subtype in the format table, or one whose planes live in separate buffers, is skipped
// and reported on the diagnostic channel; a stepwise or continuous size range gives the common
// sizes inside it; a discrete interval list gives one type per interval, a range its fastest
// interval; a repeated type is listed once, where it first comes. The stride is the driver's
// bytesperline from VIDIOC_TRY_FMT. A device that answers nothing has no types.
//
// The types come a V4L2 pixel format at a time, so that a host whose scan ends at an early type
// reads no further (vivid lists over 600 types, an ioctl or more each; its first format's take
// about 60 ioctls). Not thread-safe.
class V4l2FormatLister {
 public:
  explicit V4l2FormatLister(UINT32 bufferType) : bufferType_(bufferType) {}

  // Appends the types of the next pixel format of the node (open as `fd`): none when it has no
  // subtype or no size that streams. False, appending nothing, when the node lists no further
  // format.
  bool listNext(V4l2System& system, int fd, const std::string& node,
                std::vector<NativeFormat>* formats, std::vector<V4l2FormatRequest>* requests);
  bool done() const { return done_; }

 private:
  // Types that compare equal either way are one type: same subtype, size and rate.
  struct TypeOrder {
    bool operator()(const NativeFormat& a, const NativeFormat& b) const;
  };

  UINT32 bufferType_;
  UINT32 nextIndex_ = 0;  // of VIDIOC_ENUM_FMT
  bool done_ = false;
  std::set<NativeFormat, TypeOrder> listed_;  // every type appended so far
};

}  // namespace zul::platform
