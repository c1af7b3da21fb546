// Frame conversion to RGB32: libyuv for the raw layouts; for MJPG, libjpeg-turbo decodes to planes
// and libyuv's full-range (JPEG) converters make the pixels, because libyuv's own MJPG path treats
// the JPEG's full-range data as limited range.
#include "convert/frame_converter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <zulplatform/mf.h>

#include "formats/pixel_formats.h"
#include "libraries/codec_libraries.h"
#include "memory/pages.h"

namespace zul::platform {

FrameConverter::FrameConverter() = default;
FrameConverter::~FrameConverter() = default;

HRESULT FrameConverter::librariesFor(const GUID& subtype) {
  if (yuvLibrary() == nullptr) return kLibraryNotFound;
  const PixelFormat* format = formatBySubtype(subtype);
  if (format != nullptr && format->toRgb32 == Rgb32Conversion::kJpeg && jpegLibrary() == nullptr)
    return kLibraryNotFound;
  return S_OK;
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
  const YuvLibrary* yuv = yuvLibrary();
  if (yuv == nullptr) return kLibraryNotFound;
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
      result = yuv->YUY2ToARGB(src, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kUyvy:
      result = yuv->UYVYToARGB(src, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kNv12:
      result = yuv->NV12ToARGB(src, p, chroma, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kI420:
      result = yuv->I420ToARGB(src, p, chroma, chromaPitch, chroma + chromaPlane, chromaPitch,
                               destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kYv12:
      result = yuv->I420ToARGB(src, p, chroma + chromaPlane, chromaPitch, chroma, chromaPitch,
                               destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kRgb24:
      result = yuv->RGB24ToARGB(src, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kRgb32:
      result = yuv->ARGBCopy(src, p, destination, destinationPitch, w, h);
      break;
    case Rgb32Conversion::kJpeg:
    case Rgb32Conversion::kNotConvertible:
      break;
  }
  return result == 0 ? S_OK : MF_E_INVALID_STREAM_DATA;
}

// MJPG: the header is read once; 4:2:0, 4:2:2 and 4:4:4 YCbCr frames come out of the decoder as
// raw planes one strip of MCU rows at a time (8 or 16 luma rows, small enough to stay in cache),
// and each strip is converted at once by libyuv's full-range converter. Other JPEGs (grey, RGB,
// other samplings) are decoded to BGRX by libjpeg-turbo itself, row by row into the destination.
// A warning from the decoder (corrupt or truncated data) fails the frame.
struct FrameConverter::JpegDecoder {
  struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf exit;
  };

  const JpegLibrary& jpeg;
  const YuvLibrary& yuv;
  jpeg_decompress_struct info{};
  Errors errors{};
  bool created = false;
  PageBuffer strip;  // the three planes of one strip of MCU rows

  JpegDecoder(const JpegLibrary& jpegFunctions, const YuvLibrary& yuvFunctions)
      : jpeg(jpegFunctions), yuv(yuvFunctions) {}
  ~JpegDecoder() {
    if (created) jpeg.destroy_decompress(&info);
  }

  [[noreturn]] static void fail(j_common_ptr common) {
    std::longjmp(reinterpret_cast<Errors*>(common->err)->exit, 1);
  }
  static void message(j_common_ptr common, int level) {
    if (level < 0) fail(common);  // a warning: the data is corrupt
  }

  // A strip of at least `bytes`: false without memory.
  bool reserveStrip(size_t bytes) {
    if (strip.size() >= bytes) return true;
    PageBuffer larger(bytes);
    if (!larger) return false;
    strip = std::move(larger);
    return true;
  }

  bool create() {
    info.err = jpeg.std_error(&errors.manager);
    errors.manager.error_exit = fail;
    errors.manager.emit_message = message;
    if (setjmp(errors.exit) != 0) return false;
    jpeg.CreateDecompress(&info, JPEG_LIB_VERSION, sizeof(info));
    created = true;
    return true;
  }

  using Convert = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                          int, int, int);

  // The libyuv converter for the frame's sampling, or null for one it has none for.
  Convert rawConversion() const {
    if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr) return nullptr;
    const jpeg_component_info* c = info.comp_info;
    if (c[1].h_samp_factor != 1 || c[1].v_samp_factor != 1 || c[2].h_samp_factor != 1 ||
        c[2].v_samp_factor != 1)
      return nullptr;
    if (c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2) return yuv.J420ToARGB;
    if (c[0].h_samp_factor == 2 && c[0].v_samp_factor == 1) return yuv.J422ToARGB;
    if (c[0].h_samp_factor == 1 && c[0].v_samp_factor == 1) return yuv.J444ToARGB;
    return nullptr;
  }

  // Only trivially destructible locals here: the decoder's errors return through longjmp.
  HRESULT decode(const FrameBuffer& frame, BYTE* destination, LONG destinationPitch) {
    if (setjmp(errors.exit) != 0) {
      jpeg.abort_decompress(&info);
      return errors.manager.msg_code == JERR_OUT_OF_MEMORY ? E_OUTOFMEMORY
                                                           : MF_E_INVALID_STREAM_DATA;
    }
    jpeg.mem_src(&info, const_cast<BYTE*>(frame.data), frame.length);
    if (jpeg.read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != frame.width ||
        info.image_height != frame.height) {
      jpeg.abort_decompress(&info);
      return MF_E_INVALID_STREAM_DATA;
    }
    info.dct_method = JDCT_IFAST;
    const Convert convert = rawConversion();
    if (convert == nullptr) {
      info.out_color_space = JCS_EXT_BGRX;
      jpeg.start_decompress(&info);
      while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            destination + static_cast<ptrdiff_t>(info.output_scanline) * destinationPitch;
        jpeg.read_scanlines(&info, &row, 1);
      }
      jpeg.finish_decompress(&info);
      return S_OK;
    }

    info.raw_data_out = TRUE;
    jpeg.start_decompress(&info);
    const int stripRows = info.max_v_samp_factor * DCTSIZE;  // luma rows per MCU row: 8 or 16
    size_t strides[3];
    int planeRows[3];
    size_t total = 0;
    for (int c = 0; c < 3; ++c) {
      strides[c] = static_cast<size_t>(info.comp_info[c].width_in_blocks) * DCTSIZE;
      planeRows[c] = info.comp_info[c].v_samp_factor * DCTSIZE;
      total += strides[c] * static_cast<size_t>(planeRows[c]);
    }
    if (!reserveStrip(total)) {
      jpeg.abort_decompress(&info);
      return E_OUTOFMEMORY;
    }
    JSAMPROW rows[3][2 * DCTSIZE];
    JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
    BYTE* plane = strip.data();
    BYTE* starts[3];
    for (int c = 0; c < 3; ++c) {
      starts[c] = plane;
      for (int r = 0; r < planeRows[c]; ++r) rows[c][r] = plane + strides[c] * r;
      plane += strides[c] * static_cast<size_t>(planeRows[c]);
    }
    const int width = static_cast<int>(info.image_width);
    const int height = static_cast<int>(info.image_height);
    for (int top = 0; top < height; top += stripRows) {
      if (jpeg.read_raw_data(&info, planes, static_cast<JDIMENSION>(stripRows)) == 0) {
        jpeg.abort_decompress(&info);
        return MF_E_INVALID_STREAM_DATA;
      }
      const int rowsHere = std::min(stripRows, height - top);
      if (convert(starts[0], static_cast<int>(strides[0]), starts[1], static_cast<int>(strides[1]),
                  starts[2], static_cast<int>(strides[2]),
                  destination + static_cast<ptrdiff_t>(top) * destinationPitch, destinationPitch,
                  width, rowsHere) != 0) {
        jpeg.abort_decompress(&info);
        return MF_E_INVALID_STREAM_DATA;
      }
    }
    jpeg.finish_decompress(&info);
    return S_OK;
  }
};

HRESULT FrameConverter::jpegToRgb32(const FrameBuffer& frame, BYTE* destination,
                                    LONG destinationPitch) {
  if (jpeg_ == nullptr) {
    const JpegLibrary* jpeg = jpegLibrary();
    if (jpeg == nullptr) return kLibraryNotFound;
    std::unique_ptr<JpegDecoder> decoder(new (std::nothrow) JpegDecoder(*jpeg, *yuvLibrary()));
    if (decoder == nullptr || !decoder->create()) return E_OUTOFMEMORY;
    jpeg_ = std::move(decoder);
  }
  return jpeg_->decode(frame, destination, destinationPitch);
}

}  // namespace zul::platform
