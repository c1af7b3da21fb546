// Frame-sized memory straight from the kernel: mapped when allocated, unmapped when freed, so that
// a stopped stream's buffers go back to the system. The C allocator would keep them: once a large
// block has been freed its dynamic mmap threshold rises, and later frame-sized blocks come from an
// arena that keeps what is freed resident.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

// Maps `bytes`, rounded up to whole pages, of zeroed private memory. Null for 0 bytes or when the
// kernel refuses. Thread-safe.
BYTE* allocatePages(size_t bytes) noexcept;

// Gives back memory from allocatePages(bytes), the same `bytes`: unmapped at once, or when the
// PageReleaseDeferral living on this thread ends. Null does nothing. Thread-safe.
void freePages(BYTE* pages, size_t bytes) noexcept;

// Opens what SharedImage::restore reads (the process's page map) if it is not open: the first
// MFStartup does, so that a capture opens no descriptor of its own for it. Kept for the process.
// Thread-safe.
void openPageMap() noexcept;

// What the allocator holds: its mappings and their bytes (whole pages), a deferred release
// counted until it has run. Thread-safe.
struct PageUsage {
  size_t mappings = 0;
  size_t bytes = 0;
};
PageUsage pageUsage() noexcept;

// Owns one allocation of allocatePages; empty when the allocation failed.
class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(size_t bytes) noexcept
      : data_(allocatePages(bytes)), size_(data_ ? bytes : 0) {}
  PageBuffer(PageBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
      freePages(data_, size_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { freePages(data_, size_); }

  // Takes over `bytes` of pages mapped and counted as allocatePages maps them (SharedImage's).
  static PageBuffer adopt(BYTE* pages, size_t bytes) noexcept {
    PageBuffer buffer;
    buffer.data_ = pages;
    buffer.size_ = pages != nullptr ? bytes : 0;
    return buffer;
  }

  BYTE* data() const { return data_; }
  size_t size() const { return size_; }  // as asked for, not rounded
  explicit operator bool() const { return data_ != nullptr; }

 private:
  BYTE* data_ = nullptr;
  size_t size_ = 0;
};

// One image that many buffers show without a copy each, for frames a consumer may write into:
// the image is made once in a memory file, and each view maps it copy-on-write, so views share its
// pages until one is written, and restore() gives a written view the image's content again (its
// written pages are dropped; a page read afterwards is the image's). Views are counted as
// mappings and given back with freePages(view, size()), deferrable as every other. Holds one fd.
class SharedImage {
 public:
  SharedImage() = default;
  // An image of `bytes` holding a copy of `content`; empty when the kernel refuses.
  SharedImage(const BYTE* content, size_t bytes) noexcept;
  // An image of `bytes` (zeroed) and in *canvas a writable shared mapping of it: what is written
  // there is the image, with no copy. Empty image (and canvas) when the kernel refuses.
  static SharedImage withCanvas(size_t bytes, PageBuffer* canvas) noexcept;
  SharedImage(SharedImage&& other) noexcept;
  SharedImage& operator=(SharedImage&& other) noexcept;
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;
  ~SharedImage();  // views stay valid until they are freed

  explicit operator bool() const { return fd_ >= 0; }
  size_t size() const { return bytes_; }
  // A new view; null when the kernel refuses. Thread-safe.
  BYTE* mapView() const noexcept;
  // What was written into `view` (one of this image's) is dropped. Thread-safe.
  void restore(BYTE* view) const noexcept;

 private:
  int fd_ = -1;
  size_t bytes_ = 0;
};

// For a path a host waits on (a reader's release in StopCapture): unmapping frame-sized memory
// costs the kernel about 0.1 ms per megabyte, several milliseconds for a stream's buffers at 1080p.
// While one lives on a thread, freePages there collects instead of unmapping; when it ends, what
// it collected is handed to `post` as one task that unmaps it when the task is destroyed (after
// running, or when it could not be queued: then here). A deferral made while another lives on
// the thread leaves the collecting to that one. Not to be shared between threads.
class PageReleaseDeferral {
 public:
  // Queues `task` to run on another thread; false when it cannot (the task is then destroyed).
  using Post = bool (*)(std::function<void()> task);

  explicit PageReleaseDeferral(Post post) noexcept;
  PageReleaseDeferral(const PageReleaseDeferral&) = delete;
  PageReleaseDeferral& operator=(const PageReleaseDeferral&) = delete;
  ~PageReleaseDeferral();

 private:
  struct Region {
    BYTE* pages;
    size_t bytes;
  };
  friend void freePages(BYTE* pages, size_t bytes) noexcept;

  Post post_;
  bool active_ = false;  // the thread's collecting deferral
  std::vector<Region> collected_;
};

}  // namespace zul::platform
