// Frame conversion to RGB32: libyuv for the raw layouts; for MJPG, libjpeg-turbo decodes to planes
// and libyuv's full-range (JPEG) converters make the pixels, because libyuv's own MJPG path treats
// the JPEG's full-range data as limited range.
#include "convert/frame_converter.h"

#include <cstdlib>
#include <new>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <turbojpeg.h>

#include <zulplatform/mf.h>

#include "formats/pixel_formats.h"

namespace zul::platform {

FrameConverter::~FrameConverter() {
  if (decoder_ != nullptr) tjDestroy(decoder_);
}

HRESULT FrameConverter::toRgb32(const FrameBuffer& frame, BYTE* destination,
                                LONG destinationPitch) {
  const PixelFormat* format = formatBySubtype(frame.subtype);
  const Rgb32Conversion source =
      format != nullptr ? format->toRgb32 : Rgb32Conversion::kNotConvertible;
  if (source == Rgb32Conversion::kNotConvertible) return MF_E_INVALIDMEDIATYPE;
  if (frame.data == nullptr || frame.width == 0 || frame.height == 0)
    return MF_E_INVALID_STREAM_DATA;
  if (frame.width > static_cast<UINT32>(INT32_MAX / 4) || frame.height > INT32_MAX ||
      destinationPitch < static_cast<LONG>(frame.width) * 4)
    return E_INVALIDARG;
  if (source == Rgb32Conversion::kJpeg) return jpegToRgb32(frame, destination, destinationPitch);

  // The frame must hold every row of every plane at its pitch.
  const auto layout = format->layout(frame.width);
  const UINT64 pitch = static_cast<UINT64>(std::llabs(frame.pitch));
  if (!layout || pitch < static_cast<UINT64>(layout->minimumStride) ||
      frame.length < layout->imageSize(pitch, frame.height))
    return MF_E_INVALID_STREAM_DATA;

  const int w = static_cast<int>(frame.width);
  const int h = static_cast<int>(frame.height);
  const int p = static_cast<int>(frame.pitch);
  const BYTE* src = frame.data;
  const BYTE* chroma = src + pitch * frame.height;  // planar layouts only (pitch > 0 there)
  const int chromaPitch = p / 2;
  const UINT64 chromaPlane = pitch / 2 * ((frame.height + 1) / 2);
  int result = -1;
  switch (source) {
    case Rgb32Conversion::kYuy2:
      result = libyuv::YUY2ToARGB(src, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kUyvy:
      result = libyuv::UYVYToARGB(src, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kNv12:
      result = libyuv::NV12ToARGB(src, p, chroma, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kI420:
      result = libyuv::I420ToARGB(src, p, chroma, chromaPitch, chroma + chromaPlane, chromaPitch,
                                  destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kYv12:
      result = libyuv::I420ToARGB(src, p, chroma + chromaPlane, chromaPitch, chroma, chromaPitch,
                                  destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kRgb24:
      result = libyuv::RGB24ToARGB(src, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kRgb32:
      result = libyuv::ARGBCopy(src, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kJpeg:
    case Rgb32Conversion::kNotConvertible:
      break;
  }
  return result == 0 ? S_OK : MF_E_INVALID_STREAM_DATA;
}

HRESULT FrameConverter::jpegToRgb32(const FrameBuffer& frame, BYTE* destination,
                                    LONG destinationPitch) {
  if (decoder_ == nullptr) {
    decoder_ = tjInitDecompress();
    if (decoder_ == nullptr) return E_OUTOFMEMORY;
  }
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* jpeg = const_cast<BYTE*>(frame.data);  // the TurboJPEG API is not const-correct
  if (tjDecompressHeader3(decoder_, jpeg, frame.length, &width, &height, &subsampling,
                          &colorspace) != 0 ||
      static_cast<UINT32>(width) != frame.width || static_cast<UINT32>(height) != frame.height)
    return MF_E_INVALID_STREAM_DATA;

  using Convert = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                          int, int, int);
  Convert convert = nullptr;
  switch (subsampling) {
    case TJSAMP_420:
      convert = libyuv::J420ToARGB;
      break;
    case TJSAMP_422:
      convert = libyuv::J422ToARGB;
      break;
    case TJSAMP_444:
      convert = libyuv::J444ToARGB;
      break;
    default:
      break;
  }
  if (convert == nullptr || colorspace != TJCS_YCbCr) {
    // Grey, 4:4:0, 4:1:1 and RGB JPEGs: let the decoder make the pixels itself.
    return tjDecompress2(decoder_, jpeg, frame.length, destination, width, destinationPitch, height,
                         TJPF_BGRX, TJFLAG_FASTDCT) == 0
               ? S_OK
               : MF_E_INVALID_STREAM_DATA;
  }

  int strides[3];
  size_t sizes[3];
  size_t total = 0;
  for (int plane = 0; plane < 3; ++plane) {
    strides[plane] = tjPlaneWidth(plane, width, subsampling);
    const int rows = tjPlaneHeight(plane, height, subsampling);
    if (strides[plane] <= 0 || rows <= 0) return MF_E_INVALID_STREAM_DATA;
    sizes[plane] = static_cast<size_t>(strides[plane]) * static_cast<size_t>(rows);
    total += sizes[plane];
  }
  try {
    if (planes_.size() < total) planes_.resize(total);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  BYTE* planes[3] = {planes_.data(), planes_.data() + sizes[0],
                     planes_.data() + sizes[0] + sizes[1]};
  if (tjDecompressToYUVPlanes(decoder_, jpeg, frame.length, planes, width, strides, height,
                              TJFLAG_FASTDCT) != 0)
    return MF_E_INVALID_STREAM_DATA;
  return convert(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], destination,
                 destinationPitch, width, height) == 0
             ? S_OK
             : MF_E_INVALID_STREAM_DATA;
}

}  // namespace zul::platform
