// Page allocation over mmap and munmap, with its accounting and deferred release.
#include "memory/pages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zul::platform {
namespace {

std::atomic<size_t> gMappings{0};
std::atomic<size_t> gBytes{0};
thread_local PageReleaseDeferral* tDeferral = nullptr;

size_t wholePages(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void unmapNow(BYTE* pages, size_t bytes) {
  const size_t length = wholePages(bytes);
  munmap(pages, length);
  gBytes.fetch_sub(length, std::memory_order_relaxed);
  gMappings.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

BYTE* allocatePages(size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  const size_t length = wholePages(bytes);
  if (length < bytes) return nullptr;  // wrapped around
  void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  gBytes.fetch_add(length, std::memory_order_relaxed);
  gMappings.fetch_add(1, std::memory_order_relaxed);
  return static_cast<BYTE*>(pages);
}

void freePages(BYTE* pages, size_t bytes) noexcept {
  if (pages == nullptr) return;
  if (PageReleaseDeferral* deferral = tDeferral) {
    try {
      deferral->collected_.push_back({pages, bytes});
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  unmapNow(pages, bytes);
}

SharedImage::SharedImage(const BYTE* content, size_t bytes) noexcept : bytes_(bytes) {
  const size_t length = wholePages(bytes);
  if (bytes == 0 || length < bytes) return;
  fd_ = memfd_create("zulplatform-image", MFD_CLOEXEC);
  if (fd_ < 0) return;
  bool ok = ftruncate(fd_, static_cast<off_t>(length)) == 0;
  for (size_t written = 0; ok && written < bytes;) {
    const ssize_t n = pwrite(fd_, content + written, bytes - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
  }
}

SharedImage SharedImage::withCanvas(size_t bytes, PageBuffer* canvas) noexcept {
  *canvas = PageBuffer();
  SharedImage image;
  const size_t length = wholePages(bytes);
  if (bytes == 0 || length < bytes) return image;
  image.fd_ = memfd_create("zulplatform-image", MFD_CLOEXEC);
  if (image.fd_ < 0) return image;
  image.bytes_ = bytes;
  void* pages = MAP_FAILED;
  if (ftruncate(image.fd_, static_cast<off_t>(length)) == 0)
    pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, image.fd_, 0);
  if (pages == MAP_FAILED) return SharedImage();  // `image` closes its fd
  gBytes.fetch_add(length, std::memory_order_relaxed);
  gMappings.fetch_add(1, std::memory_order_relaxed);
  *canvas = PageBuffer::adopt(static_cast<BYTE*>(pages), bytes);
  return image;
}

SharedImage::SharedImage(SharedImage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(std::exchange(other.bytes_, 0)) {}

SharedImage& SharedImage::operator=(SharedImage&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

SharedImage::~SharedImage() {
  if (fd_ >= 0) ::close(fd_);  // the views keep the file
}

BYTE* SharedImage::mapView() const noexcept {
  if (fd_ < 0) return nullptr;
  const size_t length = wholePages(bytes_);
  void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd_, 0);
  if (view == MAP_FAILED) return nullptr;
  gBytes.fetch_add(length, std::memory_order_relaxed);
  gMappings.fetch_add(1, std::memory_order_relaxed);
  return static_cast<BYTE*>(view);
}

// The process's page map (/proc/self/pagemap), opened once and kept; -1 when it cannot be read.
static int pageMap() {
  static const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  return fd;
}

void openPageMap() noexcept { (void)pageMap(); }

void SharedImage::restore(BYTE* view) const noexcept {
  // A private file mapping's written pages are its own (anonymous) copies; dropped, the file's
  // show again. Dropping costs the other CPUs running this process a TLB flush, so only the pages
  // written are dropped, as the page map tells them (present and not the file's, or swapped out);
  // a view that was only read costs one read of the map.
  const size_t page = wholePages(1);
  const size_t pages = wholePages(bytes_) / page;
  const int map = pageMap();
  size_t first = SIZE_MAX, last = 0;
  if (map >= 0) {
    constexpr size_t kChunk = 512;
    uint64_t entries[kChunk];
    const auto start = reinterpret_cast<uintptr_t>(view) / page;
    for (size_t done = 0; done < pages;) {
      const size_t count = std::min(kChunk, pages - done);
      const ssize_t got = pread(map, entries, count * sizeof(uint64_t),
                                static_cast<off_t>((start + done) * sizeof(uint64_t)));
      if (got != static_cast<ssize_t>(count * sizeof(uint64_t))) {
        first = 0;  // unreadable: drop them all
        last = pages - 1;
        break;
      }
      for (size_t i = 0; i < count; ++i) {
        const uint64_t e = entries[i];
        const bool present = (e >> 63) & 1, swapped = (e >> 62) & 1, file = (e >> 61) & 1;
        if ((present && !file) || swapped) {
          first = std::min(first, done + i);
          last = done + i;
        }
      }
      done += count;
    }
  } else {
    first = 0;
    last = pages - 1;
  }
  if (first == SIZE_MAX) return;
  madvise(view + first * page, (last - first + 1) * page, MADV_DONTNEED);
}

PageUsage pageUsage() noexcept {
  return {gMappings.load(std::memory_order_relaxed), gBytes.load(std::memory_order_relaxed)};
}

PageReleaseDeferral::PageReleaseDeferral(Post post) noexcept : post_(post) {
  if (tDeferral == nullptr) {
    tDeferral = this;
    active_ = true;
  }
}

PageReleaseDeferral::~PageReleaseDeferral() {
  if (!active_) return;
  tDeferral = nullptr;
  if (collected_.empty()) return;
  // The regions are unmapped when the last copy of the task goes, wherever that is.
  struct Pending {
    std::vector<Region> regions;
    ~Pending() {
      for (const Region& r : regions) unmapNow(r.pages, r.bytes);
    }
  };
  std::shared_ptr<Pending> pending;
  try {
    pending = std::make_shared<Pending>();
  } catch (const std::bad_alloc&) {
    for (const Region& r : collected_) unmapNow(r.pages, r.bytes);
    return;
  }
  pending->regions = std::move(collected_);
  if (post_ == nullptr) return;  // `pending` unmaps here
  try {
    post_([pending = std::move(pending)] {});
  } catch (const std::bad_alloc&) {
    // The task was never made: `pending`, still ours, unmaps here.
  }
}

}  // namespace zul::platform
