#include "libraries/codec_libraries.h"

#include <dlfcn.h>

#include "diagnostics/diagnostics.h"

namespace zul::platform {

namespace {
constexpr std::string_view kSource = "libraries";
}  // namespace

OpenedLibrary::OpenedLibrary(const char* soname)
    : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) diagnostic(kSource, "cannot open %s: %s", soname, dlerror());
}

OpenedLibrary::~OpenedLibrary() {
  if (handle_ != nullptr && !complete_) dlclose(handle_);
}

void* OpenedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* found = dlsym(handle_, name);
  if (found == nullptr) {
    diagnostic(kSource, "%s has no function %s", soname_, name);
    complete_ = false;
  }
  return found;
}

// Each library is opened by the first thread that needs it; the others wait for that one
// (a function-local static's initialisation) and then read the table without a lock.

const YuvLibrary* yuvLibrary() {
  static const YuvLibrary* const library = []() -> const YuvLibrary* {
    static YuvLibrary yuv;
    OpenedLibrary opened(ZUL_LIBYUV_SONAME);
    opened.resolve(&yuv.YUY2ToARGB, "YUY2ToARGB");
    opened.resolve(&yuv.UYVYToARGB, "UYVYToARGB");
    opened.resolve(&yuv.NV12ToARGB, "NV12ToARGB");
    opened.resolve(&yuv.I420ToARGB, "I420ToARGB");
    opened.resolve(&yuv.RGB24ToARGB, "RGB24ToARGB");
    opened.resolve(&yuv.ARGBCopy, "ARGBCopy");
    opened.resolve(&yuv.J420ToARGB, "J420ToARGB");
    opened.resolve(&yuv.J422ToARGB, "J422ToARGB");
    opened.resolve(&yuv.J444ToARGB, "J444ToARGB");
    return opened.complete() ? &yuv : nullptr;
  }();
  return library;
}

const JpegLibrary* jpegLibrary() {
  static const JpegLibrary* const library = []() -> const JpegLibrary* {
    static JpegLibrary jpeg;
    OpenedLibrary opened(ZUL_LIBJPEG_SONAME);
    opened.resolve(&jpeg.std_error, "jpeg_std_error");
    opened.resolve(&jpeg.CreateDecompress, "jpeg_CreateDecompress");
    opened.resolve(&jpeg.destroy_decompress, "jpeg_destroy_decompress");
    opened.resolve(&jpeg.abort_decompress, "jpeg_abort_decompress");
    opened.resolve(&jpeg.mem_src, "jpeg_mem_src");
    opened.resolve(&jpeg.read_header, "jpeg_read_header");
    opened.resolve(&jpeg.start_decompress, "jpeg_start_decompress");
    opened.resolve(&jpeg.read_scanlines, "jpeg_read_scanlines");
    opened.resolve(&jpeg.read_raw_data, "jpeg_read_raw_data");
    opened.resolve(&jpeg.finish_decompress, "jpeg_finish_decompress");
    return opened.complete() ? &jpeg : nullptr;
  }();
  return library;
}

const TurboJpegLibrary* turboJpegLibrary() {
  static const TurboJpegLibrary* const library = []() -> const TurboJpegLibrary* {
    static TurboJpegLibrary turbo;
    OpenedLibrary opened(ZUL_LIBTURBOJPEG_SONAME);
    opened.resolve(&turbo.bufSize, "tjBufSize");
    opened.resolve(&turbo.initCompress, "tjInitCompress");
    opened.resolve(&turbo.compress2, "tjCompress2");
    opened.resolve(&turbo.destroy, "tjDestroy");
    return opened.complete() ? &turbo : nullptr;
  }();
  return library;
}

}  // namespace zul::platform
