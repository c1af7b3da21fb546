// A fake V4L2 system for unit tests: device nodes with formats, controls and an MMAP queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "devices/v4l2/v4l2_system.h"

namespace zul::test {

using platform::V4l2System;

struct FakeFormat {
  UINT32 fourcc = V4L2_PIX_FMT_YUYV;
  std::vector<std::pair<UINT32, UINT32>> sizes;   // discrete sizes
  std::optional<v4l2_frmsize_stepwise> stepwise;  // a stepwise range instead
  std::vector<v4l2_fract> intervals;              // for every size; empty: no interval list
  UINT32 planes = 1;  // memory planes on a multi-planar node (2 for an NV12M-like format)
};

struct FakeControl {
  v4l2_queryctrl query{};
  INT32 value = 0;
  std::vector<INT32> menuItems;  // the items VIDIOC_QUERYMENU answers, for a menu control
};

// An integer control with its range; menu controls with their items.
FakeControl integerControl(UINT32 id, INT32 min, INT32 max, INT32 step, INT32 def, INT32 value);
FakeControl menuControl(UINT32 id, INT32 min, INT32 max, std::vector<INT32> items, INT32 value);

struct FakeNode {
  std::string name = "video0";  // under /dev
  UINT32 capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
  UINT32 deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::string card = "Fake Camera";
  std::string busInfo = "usb-0000:00:14.0-1";
  std::optional<std::string> manufacturer;  // content of the USB device's sysfs attribute
  UINT32 linePadding = 0;                   // bytes the driver adds to every row
  std::vector<FakeFormat> formats;
  std::map<UINT32, std::string> formatNames;  // what VIDIOC_ENUM_FMT calls a fourcc
  std::map<UINT32, FakeControl> controls;
  int openError = 0;  // errno that open() fails with
};

// A multi-planar capture node (V4L2_CAP_VIDEO_CAPTURE_MPLANE only).
FakeNode multiplanarNode(std::string name, std::vector<FakeFormat> formats);

class FakeV4l2System final : public V4l2System {
 public:
  ~FakeV4l2System() override;

  void addNode(FakeNode node);
  void addDevEntry(std::string name);  // a /dev entry that is no node of ours (open: ENOENT)

  // Driver side of a stream: fills the oldest queued buffer of `node` and marks it done. False
  // when no buffer is queued.
  bool fillBuffer(const std::string& node, BYTE fill, UINT32 bytesUsed, timeval timestamp,
                  UINT32 sequence, bool corrupted = false);
  // Every later call on the node fails with ENODEV; poll reports POLLERR | POLLHUP.
  void loseDevice(const std::string& node);
  // The node is unplugged: gone from /dev, open fails with ENOENT, its open fds as after
  // loseDevice(). addNode() may plug a node of that name in again.
  void unplug(const std::string& node);
  // How often the node was opened.
  size_t opens(const std::string& node);
  // A fatal streaming error with the device present: poll reports POLLERR, DQBUF fails with EIO
  // until the stream is stopped.
  void failStreaming(const std::string& node);
  // The next `times` ioctls of `request` fail with `error`.
  void failIoctl(unsigned long request, int error, int times = 1);

  size_t queuedBuffers(const std::string& node);
  bool streaming(const std::string& node);
  INT32 controlValue(const std::string& node, UINT32 id);
  std::vector<std::pair<UINT32, INT32>> controlWrites(const std::string& node);
  v4l2_fract interval(const std::string& node);
  int openFds();
  size_t mappings();
  size_t ioctlCount(unsigned long request);
  size_t pollCount();
  int badFdUses();  // calls on fds that are not open: always a fault of the code under test

  // V4l2System
  int open(const std::string& path) override;
  void close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  int mmap(int fd, size_t length, off_t offset, void** address) override;
  void munmap(void* address, size_t length) override;
  int poll(pollfd* fds, size_t count, int timeoutMs) override;
  int createWakeup() override;
  void signalWakeup(int fd) override;
  void drainWakeup(int fd) override;
  std::vector<std::string> listDirectory(const std::string& path) override;
  std::optional<std::string> readFile(const std::string& path) override;

 private:
  enum class BufferState { User, Queued, Done };
  struct Buffer {
    std::vector<BYTE> memory;
    BufferState state = BufferState::User;
    v4l2_buffer done{};
    int mapped = 0;
  };
  struct Node {
    FakeNode config;
    UINT32 type = V4L2_BUF_TYPE_VIDEO_CAPTURE;  // the buffer type it streams
    v4l2_pix_format format{};
    v4l2_fract interval{1, 30};
    int owner = -1;  // fd that holds the buffers
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::deque<UINT32> queued, done;
    bool streaming = false;
    bool lost = false;
    bool failed = false;  // a fatal streaming error until STREAMOFF
    size_t opens = 0;
    std::vector<std::pair<UINT32, INT32>> writes;
  };
  struct Fd {
    Node* node = nullptr;  // null: a wake-up
    bool signalled = false;
  };

  Node& node(const std::string& name);
  int deviceIoctl(int fd, Node& node, unsigned long request, void* arg);
  void adjust(Node& node, v4l2_pix_format* format) const;
  int setFormat(int fd, Node& node, unsigned long request, v4l2_format* format);
  int bufferIoctl(int fd, Node& node, unsigned long request, v4l2_buffer* buffer);
  void dropBuffers(Node& node);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<Node>> unplugged_;  // kept for the fds still open on them
  std::vector<std::string> devEntries_;
  std::map<int, Fd> fds_;
  int nextFd_ = 1000;
  std::map<void*, Buffer*> mapped_;
  std::vector<std::unique_ptr<Buffer>> orphans_;           // freed by the driver while still mapped
  std::map<unsigned long, std::pair<int, int>> failures_;  // request -> errno, times
  std::map<unsigned long, size_t> ioctlCounts_;
  size_t pollCount_ = 0;
  int badFdUses_ = 0;
};

}  // namespace zul::test
