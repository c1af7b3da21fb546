// The image libraries the platform converts and encodes frames with (libyuv, libjpeg-turbo),
// opened at their first use instead of at load: a host that never converts or encodes a frame
// neither maps them nor binds their symbols at start-up (libyuv alone exports about a thousand).
#pragma once

#include <zulplatform/types.h>

// The platform's types define INT32 already; jpeglib.h's own typedef is skipped (its structures
// do not use it).
#define XMD_H
#include <cstdio>  // jpeglib.h uses FILE without including it

#include <jerror.h>
#include <jpeglib.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <turbojpeg.h>

#include "internal.h"

namespace zul::platform {

// The functions the platform calls, under the libraries' own names (less their prefixes).
struct YuvLibrary {
  decltype(&libyuv::YUY2ToARGB) YUY2ToARGB;
  decltype(&libyuv::UYVYToARGB) UYVYToARGB;
  decltype(&libyuv::NV12ToARGB) NV12ToARGB;
  decltype(&libyuv::I420ToARGB) I420ToARGB;
  decltype(&libyuv::RGB24ToARGB) RGB24ToARGB;
  decltype(&libyuv::ARGBCopy) ARGBCopy;
  decltype(&libyuv::J420ToARGB) J420ToARGB;
  decltype(&libyuv::J422ToARGB) J422ToARGB;
  decltype(&libyuv::J444ToARGB) J444ToARGB;
};

struct JpegLibrary {
  decltype(&jpeg_std_error) std_error;
  decltype(&jpeg_CreateDecompress) CreateDecompress;  // jpeg_create_decompress is a macro over it
  decltype(&jpeg_destroy_decompress) destroy_decompress;
  decltype(&jpeg_abort_decompress) abort_decompress;
  decltype(&jpeg_mem_src) mem_src;
  decltype(&jpeg_read_header) read_header;
  decltype(&jpeg_start_decompress) start_decompress;
  decltype(&jpeg_read_scanlines) read_scanlines;
  decltype(&jpeg_read_raw_data) read_raw_data;
  decltype(&jpeg_finish_decompress) finish_decompress;
};

struct TurboJpegLibrary {
  decltype(&::tjBufSize) bufSize;
  decltype(&::tjInitCompress) initCompress;
  decltype(&::tjCompress2) compress2;
  decltype(&::tjDestroy) destroy;
};

// Each library, opened and its functions resolved at the first call; null when the library or one
// of its functions cannot be found (the loader's reason said on the diagnostic channel), and then
// tried again at the next call. Thread-safe; a library once opened stays open.
const YuvLibrary* yuvLibrary();
const JpegLibrary* jpegLibrary();
const TurboJpegLibrary* turboJpegLibrary();

// What work that needs a library that cannot be opened fails with, as a missing DLL does.
inline constexpr HRESULT kLibraryNotFound = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

// A library opened by its soname, whose functions are resolved one by one into typed pointers.
// complete() tells whether the library and every function asked for were found; what was missing
// is said on the diagnostic channel. The handle is kept open once complete, closed otherwise.
class OpenedLibrary {
 public:
  explicit OpenedLibrary(const char* soname);
  ~OpenedLibrary();
  OpenedLibrary(const OpenedLibrary&) = delete;
  OpenedLibrary& operator=(const OpenedLibrary&) = delete;

  template <typename Function>
  void resolve(Function* slot, const char* name) {
    *slot = reinterpret_cast<Function>(symbol(name));
  }
  bool complete() const { return handle_ != nullptr && complete_; }

 private:
  void* symbol(const char* name);

  const char* soname_;
  void* handle_;
  bool complete_ = true;
};

}  // namespace zul::platform
