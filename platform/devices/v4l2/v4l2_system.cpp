// The real V4L2 seam: the system calls, EINTR retried, errors as -errno.
#include "devices/v4l2/v4l2_system.h"

#include <cerrno>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zul::platform {
namespace {

// sysfs attributes are short; this bounds a read of a file that is not one.
constexpr size_t kMaxFileBytes = 64 * 1024;

class RealV4l2System final : public V4l2System {
 public:
  int open(const std::string& path) override {
    for (;;) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) return fd;
      if (errno != EINTR) return -errno;
    }
  }

  void close(int fd) override { ::close(fd); }

  int ioctl(int fd, unsigned long request, void* arg) override {
    for (;;) {
      if (::ioctl(fd, request, arg) >= 0) return 0;
      if (errno != EINTR) return -errno;
    }
  }

  int mmap(int fd, size_t length, off_t offset, void** address) override {
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    if (mapped == MAP_FAILED) return -errno;
    *address = mapped;
    return 0;
  }

  void munmap(void* address, size_t length) override { ::munmap(address, length); }

  // EINTR restarts the wait with the whole timeout; the callers' timeouts are limits, not
  // deadlines they must meet exactly.
  int poll(pollfd* fds, size_t count, int timeoutMs) override {
    for (;;) {
      const int ready = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
      if (ready >= 0) return ready;
      if (errno != EINTR) return -errno;
    }
  }

  int createWakeup() override {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }

  void signalWakeup(int fd) override {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is still readable, which is all a wake-up needs.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void drainWakeup(int fd) override {
    std::uint64_t count;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

  std::vector<std::string> listDirectory(const std::string& path) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  std::optional<std::string> readFile(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[512];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ::close(fd);
        return std::nullopt;
      }
      if (got == 0 || text.size() >= kMaxFileBytes) break;
      text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
  }
};

}  // namespace

std::shared_ptr<V4l2System> realV4l2System() {
  static const std::shared_ptr<V4l2System> system = std::make_shared<RealV4l2System>();
  return system;
}

HRESULT hresultFromErrno(int error) {
  switch (error < 0 ? -error : error) {
    case ENODEV:
    case ENXIO:
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    case EBUSY:
      return HRESULT_FROM_WIN32(ERROR_BUSY);
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EINVAL:
    case ERANGE:
      return E_INVALIDARG;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
      return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    case EIO:
    case EPROTO:
    case EPIPE:
    case ETIMEDOUT:
      return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    default:
      return E_FAIL;
  }
}

HRESULT openDevice(const std::shared_ptr<V4l2System>& system, const std::string& path,
                   UniqueFd* fd) {
  const int opened = system->open(path);
  if (opened < 0) return hresultFromErrno(opened);
  *fd = UniqueFd(system, opened);
  return S_OK;
}

}  // namespace zul::platform
