#include "libraries/codec_libraries.h"

#include <atomic>

#include <dlfcn.h>

#include "diagnostics/diagnostics.h"
#include "sync/mutex.h"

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

// A library's table, opened by `open` until that succeeds: a success is kept for the process and
// read without a lock afterwards; a failure is not kept, so a later use tries again (the cause may
// pass: a process that had run out of file descriptors). One opening at a time.
template <typename Table, typename Open>
const Table* openUntilOpened(Open open) {
  static std::atomic<const Table*> opened{nullptr};
  static Mutex mutex;
  if (const Table* table = opened.load(std::memory_order_acquire)) return table;
  MutexLock lock(mutex);
  if (const Table* table = opened.load(std::memory_order_relaxed)) return table;
  const Table* table = open();
  opened.store(table, std::memory_order_release);
  return table;
}

const YuvLibrary* yuvLibrary() {
  return openUntilOpened<YuvLibrary>([]() -> const YuvLibrary* {
    static YuvLibrary yuv;  // filled before it is published, and only while unpublished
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
  });
}

const JpegLibrary* jpegLibrary() {
  return openUntilOpened<JpegLibrary>([]() -> const JpegLibrary* {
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
  });
}

const TurboJpegLibrary* turboJpegLibrary() {
  return openUntilOpened<TurboJpegLibrary>([]() -> const TurboJpegLibrary* {
    static TurboJpegLibrary turbo;
    OpenedLibrary opened(ZUL_LIBTURBOJPEG_SONAME);
    opened.resolve(&turbo.bufSize, "tjBufSize");
    opened.resolve(&turbo.initCompress, "tjInitCompress");
    opened.resolve(&turbo.compress2, "tjCompress2");
    opened.resolve(&turbo.destroy, "tjDestroy");
    return opened.complete() ? &turbo : nullptr;
  });
}

}  // namespace zul::platform
