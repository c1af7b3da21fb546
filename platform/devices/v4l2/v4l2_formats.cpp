// V4L2 format enumeration: ENUM_FMT, ENUM_FRAMESIZES and ENUM_FRAMEINTERVALS as native media types.
#include "devices/v4l2/v4l2_formats.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include <zulplatform/mf.h>

#include "diagnostics/diagnostics.h"
#include "formats/pixel_formats.h"

namespace zul::platform {
namespace {

// Offered from a stepwise or continuous size range: the sizes hosts commonly ask for.
constexpr struct {
  UINT32 width, height;
} kCommonSizes[] = {{320, 240},  {640, 360},  {640, 480},   {800, 600},   {1024, 768},
                    {1280, 720}, {1280, 960}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

// The fourcc's four characters, '.' for one that is not printable, "-BE" for a big-endian variant.
std::string fourccText(UINT32 fourcc) {
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const char c = static_cast<char>((fourcc >> shift) & (shift == 24 ? 0x7F : 0xFF));
    text.push_back(c >= 0x20 && c < 0x7F ? c : '.');
  }
  if ((fourcc & (1u << 31)) != 0) text += "-BE";
  return text;
}

bool fitsStep(UINT32 value, UINT32 min, UINT32 max, UINT32 step) {
  if (value < min || value > max) return false;
  return step <= 1 || (value - min) % step == 0;
}

struct Size {
  UINT32 width, height;
};

std::vector<Size> frameSizes(V4l2System& system, int fd, UINT32 pixelFormat) {
  std::vector<Size> sizes;
  for (UINT32 index = 0;; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = pixelFormat;
    if (system.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.push_back({size.discrete.width, size.discrete.height});
      continue;
    }
    const auto& range = size.stepwise;
    const UINT32 widthStep = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : range.step_width;
    const UINT32 heightStep = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : range.step_height;
    for (const auto& common : kCommonSizes) {
      if (fitsStep(common.width, range.min_width, range.max_width, widthStep) &&
          fitsStep(common.height, range.min_height, range.max_height, heightStep))
        sizes.push_back({common.width, common.height});
    }
    if (sizes.empty()) sizes.push_back({range.max_width, range.max_height});
    break;  // a range is the only entry
  }
  return sizes;
}

std::vector<v4l2_fract> frameIntervals(V4l2System& system, int fd, UINT32 pixelFormat, Size size) {
  std::vector<v4l2_fract> intervals;
  for (UINT32 index = 0;; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = pixelFormat;
    interval.width = size.width;
    interval.height = size.height;
    if (system.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      if (interval.discrete.numerator != 0 && interval.discrete.denominator != 0)
        intervals.push_back(interval.discrete);
      continue;
    }
    const v4l2_fract fastest = interval.stepwise.min;
    if (fastest.numerator != 0 && fastest.denominator != 0) intervals.push_back(fastest);
    break;
  }
  return intervals;
}

// VIDIOC_TRY_FMT for this format and size: false when the driver refuses it.
bool askFormat(V4l2System& system, int fd, UINT32 bufferType, UINT32 pixelFormat, Size size,
               V4l2PixFormat* out) {
  v4l2_format format = makeV4l2Format(bufferType, pixelFormat, size.width, size.height);
  if (system.ioctl(fd, VIDIOC_TRY_FMT, &format) != 0) return false;
  *out = readV4l2Format(format);
  return true;
}

// The same, and false when the driver would stream another format or size instead.
bool tryFormat(V4l2System& system, int fd, UINT32 bufferType, UINT32 pixelFormat, Size size,
               V4l2PixFormat* out) {
  return askFormat(system, fd, bufferType, pixelFormat, size, out) &&
         out->pixelFormat == pixelFormat && out->width == size.width && out->height == size.height;
}

// Frame rate as a fraction of seconds per frame, faster first; a stable sort keeps the driver's
// order among equal rates.
bool fasterInterval(const v4l2_fract& a, const v4l2_fract& b) {
  return UINT64{a.numerator} * b.denominator < UINT64{b.numerator} * a.denominator;
}

}  // namespace

v4l2_format makeV4l2Format(UINT32 bufferType, UINT32 pixelFormat, UINT32 width, UINT32 height) {
  v4l2_format format{};
  format.type = bufferType;
  if (bufferType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
    format.fmt.pix_mp.pixelformat = pixelFormat;
    format.fmt.pix_mp.width = width;
    format.fmt.pix_mp.height = height;
    format.fmt.pix_mp.field = V4L2_FIELD_ANY;
  } else {
    format.fmt.pix.pixelformat = pixelFormat;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.field = V4L2_FIELD_ANY;
  }
  return format;
}

V4l2PixFormat readV4l2Format(const v4l2_format& format) {
  V4l2PixFormat out;
  if (format.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
    const v4l2_pix_format_mplane& mp = format.fmt.pix_mp;
    out.pixelFormat = mp.pixelformat;
    out.width = mp.width;
    out.height = mp.height;
    out.bytesPerLine = mp.plane_fmt[0].bytesperline;
    out.planes = mp.num_planes;
  } else {
    out.pixelFormat = format.fmt.pix.pixelformat;
    out.width = format.fmt.pix.width;
    out.height = format.fmt.pix.height;
    out.bytesPerLine = format.fmt.pix.bytesperline;
  }
  return out;
}

std::optional<GUID> subtypeForPixelFormat(UINT32 pixelFormat) {
  const PixelFormat* format = formatByV4l2(pixelFormat);
  if (format == nullptr) return std::nullopt;
  return format->subtype;
}

bool V4l2FormatLister::TypeOrder::operator()(const NativeFormat& a, const NativeFormat& b) const {
  if (const int order = std::memcmp(&a.subtype, &b.subtype, sizeof a.subtype); order != 0)
    return order < 0;
  return std::tie(a.width, a.height, a.fpsNumerator, a.fpsDenominator) <
         std::tie(b.width, b.height, b.fpsNumerator, b.fpsDenominator);
}

bool V4l2FormatLister::listNext(V4l2System& system, int fd, const std::string& node,
                                std::vector<NativeFormat>* formats,
                                std::vector<V4l2FormatRequest>* requests) {
  if (done_) return false;
  v4l2_fmtdesc description{};
  description.index = nextIndex_;
  description.type = bufferType_;
  if (system.ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) {
    done_ = true;
    return false;
  }
  ++nextIndex_;
  const UINT32 pixelFormat = description.pixelformat;
  const PixelFormat* entry = formatByV4l2(pixelFormat);
  if (entry == nullptr) {
    const char* name = reinterpret_cast<const char*>(description.description);
    diagnostic("v4l2", "%s: format '%s' (%.*s) has no media subtype; skipped", node.c_str(),
               fourccText(pixelFormat).c_str(),
               static_cast<int>(strnlen(name, sizeof description.description)), name);
    return true;
  }

  std::vector<Size> sizes = frameSizes(system, fd, pixelFormat);
  if (sizes.empty()) {
    // No size enumeration: the size the driver picks for this format.
    V4l2PixFormat picked;
    if (askFormat(system, fd, bufferType_, pixelFormat, {640, 480}, &picked) &&
        picked.pixelFormat == pixelFormat && picked.width != 0 && picked.height != 0)
      sizes.push_back({picked.width, picked.height});
  }
  bool separatePlanes = false;
  for (const Size size : sizes) {
    V4l2PixFormat tried;
    if (!tryFormat(system, fd, bufferType_, pixelFormat, size, &tried)) continue;
    // A subtype is one contiguous image; planes in separate buffers would need a copy a frame.
    if (tried.planes != 1) {
      separatePlanes = true;
      continue;
    }
    NativeFormat base;
    base.subtype = entry->subtype;
    base.width = size.width;
    base.height = size.height;
    base.parNumerator = 1;
    base.parDenominator = 1;
    if (!entry->compressed()) base.stride = static_cast<LONG>(tried.bytesPerLine);
    V4l2FormatRequest request;
    request.bufferType = bufferType_;
    request.pixelFormat = pixelFormat;
    request.width = size.width;
    request.height = size.height;
    request.compressed = entry->compressed();

    std::vector<v4l2_fract> intervals = frameIntervals(system, fd, pixelFormat, size);
    std::stable_sort(intervals.begin(), intervals.end(), fasterInterval);
    std::vector<std::optional<v4l2_fract>> rates(intervals.begin(), intervals.end());
    if (rates.empty()) rates.emplace_back(std::nullopt);
    for (const auto& interval : rates) {
      NativeFormat format = base;
      if (interval) {
        format.fpsNumerator = interval->denominator;
        format.fpsDenominator = interval->numerator;
      }
      // A repeat of a type already listed (two fourccs of one subtype, or a size or a rate the
      // driver lists twice) is dropped: the first stands.
      if (!listed_.insert(format).second) continue;
      request.interval = interval;
      formats->push_back(format);
      requests->push_back(request);
    }
  }
  if (separatePlanes)
    diagnostic("v4l2", "%s: format '%s' has its planes in separate buffers; skipped", node.c_str(),
               fourccText(pixelFormat).c_str());
  return true;
}

}  // namespace zul::platform
