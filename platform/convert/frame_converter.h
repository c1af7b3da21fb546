// Pixel-format conversion of device frames to RGB32 (B, G, R, X in memory), with libyuv and
// libjpeg-turbo, which are opened at the first conversion that needs them.
#pragma once

#include <memory>

#include <zulplatform/types.h>

#include "devices/device_model.h"
#include "internal.h"

namespace zul::platform {

// Converts frames one at a time, as the format table's RGB32 conversion of their subtype says
// (canConvertToRgb32 in formats/pixel_formats.h tells which subtypes have one); keeps the JPEG
// decoder and its strip buffer between frames. Not thread-safe: one converter per stream.
class FrameConverter {
 public:
  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Writes `frame` as a top-down RGB32 image of frame.width x frame.height into `destination`,
  // whose rows are `destinationPitch` bytes apart (at least 4 * width). Full-range JPEG data is
  // converted as full range, the raw YUV layouts as BT.601 limited range. Results: S_OK;
  // MF_E_INVALIDMEDIATYPE for a subtype it cannot convert; MF_E_INVALID_STREAM_DATA for a frame
  // whose data does not hold its image (a short buffer, a broken JPEG, a JPEG of another size);
  // E_OUTOFMEMORY; HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when libyuv or libjpeg cannot be opened.
  HRESULT toRgb32(const FrameBuffer& frame, BYTE* destination, LONG destinationPitch);

  // Opens the libraries that converting `subtype` needs: S_OK, or HRESULT_FROM_WIN32(
  // ERROR_MOD_NOT_FOUND) when one cannot be opened (toRgb32 then fails with it too).
  static HRESULT librariesFor(const GUID& subtype);

 private:
  HRESULT jpegToRgb32(const FrameBuffer& frame, BYTE* destination, LONG destinationPitch);

  struct JpegDecoder;
  std::unique_ptr<JpegDecoder> jpeg_;  // created at the first JPEG, kept for the next ones
};

}  // namespace zul::platform
