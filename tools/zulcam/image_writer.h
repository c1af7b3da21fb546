// Image writers of zulcam: PNG (libpng), PPM, Y4M and raw files from RGB32, YUY2, NV12 and I420
// frames, and raw files of any other format's bytes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <zulplatform/types.h>

namespace zulcam {

enum class PixelLayout {
  Rgb32,  // B, G, R, X bytes per pixel
  Yuy2,   // Y0, U, Y1, V per two pixels (BT.601, limited range)
  Nv12,   // a Y plane, then one plane of U, V pairs at half the height (4:2:0)
  I420,   // a Y plane, then U and V planes at half the width and height (4:2:0)
  Bytes,  // another format (MJPG, ...): the buffer's bytes as they are, written raw only
};

// Whether frames of the layout can become images (PNG, PPM, Y4M), not only raw files.
bool hasPixels(PixelLayout layout);

// One frame copied out of a locked buffer: rows top-down, rowBytes() each, no padding; planar
// layouts hold their planes one after the other.
struct Frame {
  PixelLayout layout = PixelLayout::Rgb32;
  UINT32 width = 0;
  UINT32 height = 0;
  std::vector<BYTE> pixels;
  LONGLONG timestamp = 0;  // 100-ns units
};

// Bytes of a row of the first plane, and of the whole frame (0 for Bytes: it has no rows).
size_t rowBytes(PixelLayout layout, UINT32 width);
size_t frameBytes(PixelLayout layout, UINT32 width, UINT32 height);

// The frame as 8-bit R, G, B rows (YUY2 converted with BT.601 limited-range coefficients).
std::vector<BYTE> toRgb24(const Frame& frame);

enum class ImageFormat { Png, Ppm, Y4m, Raw };
const char* extensionOf(ImageFormat format);

// Each writer returns an empty string on success, or what went wrong (with the file name).
std::string writePng(const std::string& path, const Frame& frame);
std::string writePpm(const std::string& path, const Frame& frame);
// The frame's own bytes, appended to an open file.
std::string appendRaw(FILE* file, const std::string& path, const Frame& frame);

// A YUV4MPEG2 stream: 4:2:2 planes for YUY2 frames, 4:2:0 for NV12 and I420, 4:4:4 (BT.601
// limited range) for RGB32.
class Y4mWriter {
 public:
  Y4mWriter() = default;
  Y4mWriter(const Y4mWriter&) = delete;
  Y4mWriter& operator=(const Y4mWriter&) = delete;
  ~Y4mWriter();

  // Creates the file (or takes standard output, for the path "-") and writes the stream header for
  // frames like `first`.
  std::string open(const std::string& path, const Frame& first, UINT32 fpsNumerator,
                   UINT32 fpsDenominator);
  // Frames must have the size and layout of the first.
  std::string write(const Frame& frame);
  std::string close();

 private:
  FILE* file_ = nullptr;
  bool ownsFile_ = false;
  std::string path_;
  PixelLayout layout_ = PixelLayout::Yuy2;
  UINT32 width_ = 0, height_ = 0;
  std::vector<BYTE> planes_;
};

}  // namespace zulcam
