// Image writers of zulcam.
#include "image_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <png.h>

namespace zulcam {

namespace {

BYTE clampByte(int value) { return static_cast<BYTE>(std::clamp(value, 0, 255)); }

// BT.601 limited range, in the 8-bit fixed-point form of the published equations.
void yuvToRgb(int y, int u, int v, BYTE* rgb) {
  const int c = y - 16, d = u - 128, e = v - 128;
  rgb[0] = clampByte((298 * c + 409 * e + 128) >> 8);
  rgb[1] = clampByte((298 * c - 100 * d - 208 * e + 128) >> 8);
  rgb[2] = clampByte((298 * c + 516 * d + 128) >> 8);
}

void rgbToYuv(int r, int g, int b, BYTE* y, BYTE* u, BYTE* v) {
  *y = clampByte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  *u = clampByte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  *v = clampByte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

std::string ioError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool sizeOk(const Frame& frame) {
  if (frame.layout == PixelLayout::Bytes) return !frame.pixels.empty();
  return frame.width > 0 && frame.height > 0 &&
         frame.pixels.size() >= frameBytes(frame.layout, frame.width, frame.height);
}

size_t half(UINT32 n) { return (static_cast<size_t>(n) + 1) / 2; }

// The U and V samples of pixel (x, y) of a 4:2:0 frame.
void chroma420(const Frame& frame, UINT32 x, UINT32 y, int* u, int* v) {
  const size_t luma = static_cast<size_t>(frame.width) * frame.height;
  const BYTE* chroma = frame.pixels.data() + luma;
  if (frame.layout == PixelLayout::Nv12) {
    const BYTE* pair = chroma + (y / 2) * (half(frame.width) * 2) + (x / 2) * 2;
    *u = pair[0];
    *v = pair[1];
  } else {
    const size_t plane = half(frame.width) * half(frame.height);
    const size_t at = (y / 2) * half(frame.width) + x / 2;
    *u = chroma[at];
    *v = chroma[plane + at];
  }
}

}  // namespace

bool hasPixels(PixelLayout layout) { return layout != PixelLayout::Bytes; }

size_t rowBytes(PixelLayout layout, UINT32 width) {
  switch (layout) {
    case PixelLayout::Rgb32:
      return static_cast<size_t>(width) * 4;
    case PixelLayout::Yuy2:
      return half(width) * 4;
    case PixelLayout::Nv12:
    case PixelLayout::I420:
      return width;
    case PixelLayout::Bytes:
      break;
  }
  return 0;
}

size_t frameBytes(PixelLayout layout, UINT32 width, UINT32 height) {
  const size_t rows = rowBytes(layout, width) * height;
  if (layout == PixelLayout::Nv12 || layout == PixelLayout::I420)
    return rows + 2 * half(width) * half(height);
  return rows;
}

std::vector<BYTE> toRgb24(const Frame& frame) {
  std::vector<BYTE> rgb(static_cast<size_t>(frame.width) * frame.height * 3);
  const size_t stride = rowBytes(frame.layout, frame.width);
  for (UINT32 row = 0; row < frame.height; ++row) {
    const BYTE* in = frame.pixels.data() + row * stride;
    BYTE* out = rgb.data() + static_cast<size_t>(row) * frame.width * 3;
    if (frame.layout == PixelLayout::Rgb32) {
      for (UINT32 x = 0; x < frame.width; ++x) {
        out[3 * x + 0] = in[4 * x + 2];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x + 0];
      }
    } else if (frame.layout == PixelLayout::Nv12 || frame.layout == PixelLayout::I420) {
      for (UINT32 x = 0; x < frame.width; ++x) {
        int u = 0, v = 0;
        chroma420(frame, x, row, &u, &v);
        yuvToRgb(in[x], u, v, out + 3 * x);
      }
    } else {
      for (UINT32 x = 0; x < frame.width; ++x) {
        const BYTE* pair = in + (x / 2) * 4;
        yuvToRgb(pair[(x % 2) * 2], pair[1], pair[3], out + 3 * x);
      }
    }
  }
  return rgb;
}

const char* extensionOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Ppm:
      return "ppm";
    case ImageFormat::Y4m:
      return "y4m";
    case ImageFormat::Raw:
      return "raw";
  }
  return "raw";
}

std::string writePng(const std::string& path, const Frame& frame) {
  if (!sizeOk(frame)) return "frame for " + path + " has no pixels";
  if (!hasPixels(frame.layout)) return "frames of this format are written raw only";
  const std::vector<BYTE> rgb = toRgb24(frame);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = frame.width;
  image.height = frame.height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(),
                               static_cast<png_int_32>(frame.width * 3), nullptr)) {
    const std::string message = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    return message;
  }
  return {};
}

std::string writePpm(const std::string& path, const Frame& frame) {
  if (!sizeOk(frame)) return "frame for " + path + " has no pixels";
  if (!hasPixels(frame.layout)) return "frames of this format are written raw only";
  const std::vector<BYTE> rgb = toRgb24(frame);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return ioError("cannot create", path);
  bool ok = std::fprintf(file, "P6\n%u %u\n255\n", static_cast<unsigned>(frame.width),
                         static_cast<unsigned>(frame.height)) > 0;
  ok = ok && std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
  ok = (std::fclose(file) == 0) && ok;
  return ok ? std::string() : ioError("cannot write", path);
}

std::string appendRaw(FILE* file, const std::string& path, const Frame& frame) {
  if (!sizeOk(frame)) return "frame for " + path + " has no pixels";
  const size_t bytes = frame.layout == PixelLayout::Bytes
                           ? frame.pixels.size()
                           : frameBytes(frame.layout, frame.width, frame.height);
  if (std::fwrite(frame.pixels.data(), 1, bytes, file) != bytes)
    return ioError("cannot write", path);
  return {};
}

Y4mWriter::~Y4mWriter() { (void)close(); }

std::string Y4mWriter::open(const std::string& path, const Frame& first, UINT32 fpsNumerator,
                            UINT32 fpsDenominator) {
  (void)close();
  if (!sizeOk(first)) return "frame for " + path + " has no pixels";
  path_ = path;
  layout_ = first.layout;
  width_ = first.width;
  height_ = first.height;
  if (fpsNumerator == 0 || fpsDenominator == 0) {
    fpsNumerator = 30;  // a stream needs a rate; the camera's type did not tell one
    fpsDenominator = 1;
  }
  if (!hasPixels(layout_)) return "frames of this format cannot go into a Y4M stream";
  ownsFile_ = path != "-";
  file_ = ownsFile_ ? std::fopen(path.c_str(), "wb") : stdout;
  if (!file_) return ioError("cannot create", path);
  const char* chroma = layout_ == PixelLayout::Yuy2    ? "422"
                       : layout_ == PixelLayout::Rgb32 ? "444"
                                                       : "420";
  if (std::fprintf(file_, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C%s\n", static_cast<unsigned>(width_),
                   static_cast<unsigned>(height_), static_cast<unsigned>(fpsNumerator),
                   static_cast<unsigned>(fpsDenominator), chroma) < 0)
    return ioError("cannot write", path);
  return {};
}

std::string Y4mWriter::write(const Frame& frame) {
  if (!file_) return "no stream is open";
  if (frame.layout != layout_ || frame.width != width_ || frame.height != height_ || !sizeOk(frame))
    return "frame does not match the stream in " + path_;
  if (layout_ == PixelLayout::I420) {
    // Y, U and V planes in the stream's own order.
    const size_t bytes = frameBytes(layout_, width_, height_);
    if (std::fputs("FRAME\n", file_) < 0 ||
        std::fwrite(frame.pixels.data(), 1, bytes, file_) != bytes)
      return ioError("cannot write", path_);
    return {};
  }
  const size_t lumaSize = static_cast<size_t>(width_) * height_;
  if (layout_ == PixelLayout::Nv12) {
    const size_t plane = half(width_) * half(height_);
    planes_.resize(lumaSize + 2 * plane);
    std::memcpy(planes_.data(), frame.pixels.data(), lumaSize);
    const BYTE* pairs = frame.pixels.data() + lumaSize;
    for (size_t i = 0; i < plane; ++i) {
      planes_[lumaSize + i] = pairs[2 * i];
      planes_[lumaSize + plane + i] = pairs[2 * i + 1];
    }
    if (std::fputs("FRAME\n", file_) < 0 ||
        std::fwrite(planes_.data(), 1, planes_.size(), file_) != planes_.size())
      return ioError("cannot write", path_);
    return {};
  }
  const size_t chromaWidth = layout_ == PixelLayout::Yuy2 ? (width_ + 1) / 2 : width_;
  const size_t chromaSize = chromaWidth * height_;
  planes_.resize(lumaSize + 2 * chromaSize);
  BYTE* yPlane = planes_.data();
  BYTE* uPlane = yPlane + lumaSize;
  BYTE* vPlane = uPlane + chromaSize;
  const size_t stride = rowBytes(layout_, width_);
  for (UINT32 row = 0; row < height_; ++row) {
    const BYTE* in = frame.pixels.data() + row * stride;
    BYTE* y = yPlane + static_cast<size_t>(row) * width_;
    BYTE* u = uPlane + row * chromaWidth;
    BYTE* v = vPlane + row * chromaWidth;
    if (layout_ == PixelLayout::Yuy2) {
      for (UINT32 x = 0; x < width_; ++x) y[x] = in[(x / 2) * 4 + (x % 2) * 2];
      for (size_t c = 0; c < chromaWidth; ++c) {
        u[c] = in[c * 4 + 1];
        v[c] = in[c * 4 + 3];
      }
    } else {
      for (UINT32 x = 0; x < width_; ++x)
        rgbToYuv(in[4 * x + 2], in[4 * x + 1], in[4 * x + 0], &y[x], &u[x], &v[x]);
    }
  }
  if (std::fputs("FRAME\n", file_) < 0 ||
      std::fwrite(planes_.data(), 1, planes_.size(), file_) != planes_.size())
    return ioError("cannot write", path_);
  return {};
}

std::string Y4mWriter::close() {
  if (!file_) return {};
  const bool ok = ownsFile_ ? std::fclose(file_) == 0 : std::fflush(file_) == 0;
  file_ = nullptr;
  return ok ? std::string() : ioError("cannot write", path_);
}

}  // namespace zulcam
