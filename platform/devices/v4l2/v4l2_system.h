// The seam under the V4L2 back end: the system calls it makes, real or faked, and their errors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

// Every call the back end makes to the kernel. Results are 0 (or a count, or an fd) on success and
// -errno on failure; nothing logs, nothing throws. The real implementation retries EINTR. All
// functions are thread-safe.
class V4l2System {
 public:
  virtual ~V4l2System() = default;

  // Opens a device node read-write, non-blocking, close-on-exec: the fd or -errno.
  virtual int open(const std::string& path) = 0;
  virtual void close(int fd) = 0;
  // 0 or -errno.
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  // A shared read-write mapping of a driver buffer: 0 with *address set, or -errno.
  virtual int mmap(int fd, size_t length, off_t offset, void** address) = 0;
  virtual void munmap(void* address, size_t length) = 0;
  // The number of entries with events (0 on timeout; a negative timeout waits for ever), or
  // -errno.
  virtual int poll(pollfd* fds, size_t count, int timeoutMs) = 0;

  // A wake-up fd: poll() reports it readable from signalWakeup() until drainWakeup(). Returns the
  // fd or -errno; close it with close().
  virtual int createWakeup() = 0;
  virtual void signalWakeup(int fd) = 0;
  virtual void drainWakeup(int fd) = 0;

  // The names in a directory, without "." and ".."; empty when it cannot be read.
  virtual std::vector<std::string> listDirectory(const std::string& path) = 0;
  // A small text file's content (sysfs attributes), or nothing when it cannot be read.
  virtual std::optional<std::string> readFile(const std::string& path) = 0;
};

// The system calls themselves. One instance serves the process.
std::shared_ptr<V4l2System> realV4l2System();

// The HRESULT for a failed call: takes -errno (or errno). ENODEV, ENXIO, ENOENT: the device is
// gone, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED); EBUSY: HRESULT_FROM_WIN32(ERROR_BUSY);
// EACCES, EPERM: E_ACCESSDENIED; ENOMEM: E_OUTOFMEMORY; EINVAL, ERANGE: E_INVALIDARG; ENOTTY,
// ENOSYS, EOPNOTSUPP: HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED); EIO, EPROTO, EPIPE, ETIMEDOUT:
// HRESULT_FROM_WIN32(ERROR_GEN_FAILURE) (the device does not work); anything else E_FAIL.
HRESULT hresultFromErrno(int error);

// An fd that closes itself through its system. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(std::shared_ptr<V4l2System> system, int fd) : system_(std::move(system)), fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept
      : system_(std::move(other.system_)), fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      system_ = std::move(other.system_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0 && system_) system_->close(fd_);
    fd_ = -1;
  }

 private:
  std::shared_ptr<V4l2System> system_;
  int fd_ = -1;
};

// Opens `path` through `system`: S_OK with *fd, or the open's failure as an HRESULT.
HRESULT openDevice(const std::shared_ptr<V4l2System>& system, const std::string& path,
                   UniqueFd* fd);

}  // namespace zul::platform
