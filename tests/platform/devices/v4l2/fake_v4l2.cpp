// The fake V4L2 system: enough of the driver API for the back end's enumeration, controls and
// streaming, with the kernel's rules where the back end could break them (buffer ownership,
// REQBUFS(0) while mapped, calls on closed fds).
#include "fake_v4l2.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace zul::test {
namespace {

constexpr off_t kBufferSpacing = 1 << 16;  // mmap offset of buffer i: i * spacing

UINT32 bytesPerPixelLine(UINT32 fourcc, UINT32 width) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_RGB565:
    case V4L2_PIX_FMT_XRGB555:
    case V4L2_PIX_FMT_ARGB555:
    case V4L2_PIX_FMT_RGB555:
      return width * 2;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
      return width * 3;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_VUYA32:
      return width * 4;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
    case V4L2_PIX_FMT_H264:
      return 0;
    default:
      return width;  // 8-bit luma planes
  }
}

}  // namespace

FakeControl integerControl(UINT32 id, INT32 min, INT32 max, INT32 step, INT32 def, INT32 value) {
  FakeControl control;
  control.query.id = id;
  control.query.type = V4L2_CTRL_TYPE_INTEGER;
  control.query.minimum = min;
  control.query.maximum = max;
  control.query.step = step;
  control.query.default_value = def;
  control.value = value;
  return control;
}

FakeControl menuControl(UINT32 id, INT32 min, INT32 max, std::vector<INT32> items, INT32 value) {
  FakeControl control = integerControl(id, min, max, 1, value, value);
  control.query.type = V4L2_CTRL_TYPE_MENU;
  control.menuItems = std::move(items);
  return control;
}

FakeNode multiplanarNode(std::string name, std::vector<FakeFormat> formats) {
  FakeNode node;
  node.name = std::move(name);
  node.capabilities = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
  node.deviceCaps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
  node.card = "Fake Multiplanar";
  node.busInfo = "platform:fake-mplane";
  node.formats = std::move(formats);
  return node;
}

FakeV4l2System::~FakeV4l2System() = default;

void FakeV4l2System::addNode(FakeNode config) {
  std::lock_guard lock(mutex_);
  auto created = std::make_unique<Node>();
  created->config = std::move(config);
  const UINT32 caps = created->config.deviceCaps;
  if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 && (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0)
    created->type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
  nodes_["/dev/" + created->config.name] = std::move(created);
}

void FakeV4l2System::addDevEntry(std::string name) {
  std::lock_guard lock(mutex_);
  devEntries_.push_back(std::move(name));
}

FakeV4l2System::Node& FakeV4l2System::node(const std::string& name) {
  return *nodes_.at(name.front() == '/' ? name : "/dev/" + name);
}

bool FakeV4l2System::fillBuffer(const std::string& name, BYTE fill, UINT32 bytesUsed,
                                timeval timestamp, UINT32 sequence, bool corrupted) {
  {
    std::lock_guard lock(mutex_);
    Node& n = node(name);
    if (!n.streaming || n.queued.empty()) return false;
    const UINT32 index = n.queued.front();
    n.queued.pop_front();
    Buffer& buffer = *n.buffers[index];
    std::memset(buffer.memory.data(), fill, buffer.memory.size());
    buffer.state = BufferState::Done;
    buffer.done = {};
    buffer.done.index = index;
    buffer.done.type = n.type;
    buffer.done.memory = V4L2_MEMORY_MMAP;
    buffer.done.bytesused = bytesUsed;
    buffer.done.timestamp = timestamp;
    buffer.done.sequence = sequence;
    buffer.done.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | (corrupted ? V4L2_BUF_FLAG_ERROR : 0);
    buffer.done.length = static_cast<UINT32>(buffer.memory.size());
    n.done.push_back(index);
  }
  changed_.notify_all();
  return true;
}

void FakeV4l2System::loseDevice(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    node(name).lost = true;
  }
  changed_.notify_all();
}

void FakeV4l2System::unplug(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    auto found = nodes_.find(name.front() == '/' ? name : "/dev/" + name);
    found->second->lost = true;
    unplugged_.push_back(std::move(found->second));
    nodes_.erase(found);
  }
  changed_.notify_all();
}

size_t FakeV4l2System::opens(const std::string& name) {
  std::lock_guard lock(mutex_);
  return node(name).opens;
}

void FakeV4l2System::failStreaming(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    node(name).failed = true;
  }
  changed_.notify_all();
}

void FakeV4l2System::failIoctl(unsigned long request, int error, int times) {
  std::lock_guard lock(mutex_);
  failures_[request] = {error, times};
}

size_t FakeV4l2System::queuedBuffers(const std::string& name) {
  std::lock_guard lock(mutex_);
  return node(name).queued.size();
}

bool FakeV4l2System::streaming(const std::string& name) {
  std::lock_guard lock(mutex_);
  return node(name).streaming;
}

INT32 FakeV4l2System::controlValue(const std::string& name, UINT32 id) {
  std::lock_guard lock(mutex_);
  return node(name).config.controls.at(id).value;
}

std::vector<std::pair<UINT32, INT32>> FakeV4l2System::controlWrites(const std::string& name) {
  std::lock_guard lock(mutex_);
  return node(name).writes;
}

v4l2_fract FakeV4l2System::interval(const std::string& name) {
  std::lock_guard lock(mutex_);
  return node(name).interval;
}

int FakeV4l2System::openFds() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(fds_.size());
}

size_t FakeV4l2System::mappings() {
  std::lock_guard lock(mutex_);
  return mapped_.size();
}

size_t FakeV4l2System::ioctlCount(unsigned long request) {
  std::lock_guard lock(mutex_);
  return ioctlCounts_[request];
}

size_t FakeV4l2System::pollCount() {
  std::lock_guard lock(mutex_);
  return pollCount_;
}

int FakeV4l2System::badFdUses() {
  std::lock_guard lock(mutex_);
  return badFdUses_;
}

int FakeV4l2System::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = nodes_.find(path);
  if (found == nodes_.end()) return -ENOENT;
  Node& n = *found->second;
  if (n.config.openError != 0) return -n.config.openError;
  if (n.lost) return -ENODEV;
  ++n.opens;
  const int fd = nextFd_++;
  fds_[fd] = Fd{&n, false};
  return fd;
}

void FakeV4l2System::dropBuffers(Node& n) {
  for (auto& buffer : n.buffers)
    if (buffer->mapped > 0) orphans_.push_back(std::move(buffer));
  n.buffers.clear();
  n.queued.clear();
  n.done.clear();
  n.streaming = false;
  n.owner = -1;
}

void FakeV4l2System::close(int fd) {
  {
    std::lock_guard lock(mutex_);
    auto found = fds_.find(fd);
    if (found == fds_.end()) {
      ++badFdUses_;
      return;
    }
    Node* n = found->second.node;
    fds_.erase(found);
    if (n != nullptr && n->owner == fd) dropBuffers(*n);
  }
  changed_.notify_all();
}

void FakeV4l2System::adjust(Node& n, v4l2_pix_format* format) const {
  const auto& formats = n.config.formats;
  auto match = std::find_if(formats.begin(), formats.end(),
                            [&](const FakeFormat& f) { return f.fourcc == format->pixelformat; });
  if (match == formats.end()) match = formats.begin();
  if (match == formats.end()) return;
  format->pixelformat = match->fourcc;
  if (match->stepwise) {
    const auto& s = *match->stepwise;
    format->width = std::clamp(format->width, s.min_width, s.max_width);
    format->height = std::clamp(format->height, s.min_height, s.max_height);
    format->width -= (format->width - s.min_width) % std::max(s.step_width, 1u);
    format->height -= (format->height - s.min_height) % std::max(s.step_height, 1u);
  } else if (!match->sizes.empty()) {
    const std::pair<UINT32, UINT32> asked{format->width, format->height};
    if (std::find(match->sizes.begin(), match->sizes.end(), asked) == match->sizes.end())
      std::tie(format->width, format->height) = match->sizes.front();
  }
  format->field = V4L2_FIELD_NONE;
  const UINT32 line = bytesPerPixelLine(format->pixelformat, format->width);
  format->bytesperline = line == 0 ? 0 : line + n.config.linePadding;
  format->sizeimage =
      line == 0 ? format->width * format->height : format->bytesperline * format->height * 2;
}

int FakeV4l2System::ioctl(int fd, unsigned long request, void* arg) {
  std::unique_lock lock(mutex_);
  ++ioctlCounts_[request];
  auto found = fds_.find(fd);
  if (found == fds_.end()) {
    ++badFdUses_;
    return -EBADF;
  }
  if (found->second.node == nullptr) return -ENOTTY;
  if (auto failure = failures_.find(request); failure != failures_.end()) {
    const int error = failure->second.first;
    if (--failure->second.second <= 0) failures_.erase(failure);
    return -error;
  }
  Node& n = *found->second.node;
  if (n.lost) return -ENODEV;
  const int result = deviceIoctl(fd, n, request, arg);
  lock.unlock();
  changed_.notify_all();
  return result;
}

int FakeV4l2System::deviceIoctl(int fd, Node& n, unsigned long request, void* arg) {
  const FakeNode& config = n.config;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      *cap = {};
      std::strncpy(reinterpret_cast<char*>(cap->driver), "fake", sizeof cap->driver);
      std::memcpy(cap->card, config.card.data(), std::min(config.card.size(), sizeof cap->card));
      std::strncpy(reinterpret_cast<char*>(cap->bus_info), config.busInfo.c_str(),
                   sizeof cap->bus_info - 1);
      cap->capabilities = config.capabilities;
      cap->device_caps = config.deviceCaps;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(arg);
      if (desc->type != n.type || desc->index >= config.formats.size()) return -EINVAL;
      desc->pixelformat = config.formats[desc->index].fourcc;
      if (auto name = config.formatNames.find(desc->pixelformat); name != config.formatNames.end())
        std::strncpy(reinterpret_cast<char*>(desc->description), name->second.c_str(),
                     sizeof desc->description - 1);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(arg);
      for (const FakeFormat& f : config.formats) {
        if (f.fourcc != size->pixel_format) continue;
        if (f.stepwise) {
          if (size->index != 0) return -EINVAL;
          size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          size->stepwise = *f.stepwise;
          return 0;
        }
        if (size->index >= f.sizes.size()) return -EINVAL;
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = f.sizes[size->index].first;
        size->discrete.height = f.sizes[size->index].second;
        return 0;
      }
      return -EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* interval = static_cast<v4l2_frmivalenum*>(arg);
      for (const FakeFormat& f : config.formats) {
        if (f.fourcc != interval->pixel_format || interval->index >= f.intervals.size()) continue;
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = f.intervals[interval->index];
        return 0;
      }
      return -EINVAL;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT:
      return setFormat(fd, n, request, static_cast<v4l2_format*>(arg));
    case VIDIOC_S_PARM: {
      auto* parm = static_cast<v4l2_streamparm*>(arg);
      n.interval = parm->parm.capture.timeperframe;
      return 0;
    }
    case VIDIOC_QUERYCTRL: {
      auto* query = static_cast<v4l2_queryctrl*>(arg);
      auto control = config.controls.find(query->id);
      if (control == config.controls.end()) return -EINVAL;
      *query = control->second.query;
      return 0;
    }
    case VIDIOC_QUERYMENU: {
      auto* item = static_cast<v4l2_querymenu*>(arg);
      auto control = config.controls.find(item->id);
      if (control == config.controls.end()) return -EINVAL;
      const auto& items = control->second.menuItems;
      if (std::find(items.begin(), items.end(), static_cast<INT32>(item->index)) == items.end())
        return -EINVAL;
      return 0;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
      auto* value = static_cast<v4l2_control*>(arg);
      auto control = n.config.controls.find(value->id);
      if (control == n.config.controls.end()) return -EINVAL;
      FakeControl& c = control->second;
      if (request == VIDIOC_G_CTRL) {
        value->value = c.value;
        return 0;
      }
      if ((c.query.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0) return -EACCES;
      if (value->value < c.query.minimum || value->value > c.query.maximum) return -ERANGE;
      c.value = value->value;
      n.writes.emplace_back(value->id, value->value);
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* buffers = static_cast<v4l2_requestbuffers*>(arg);
      if (buffers->memory != V4L2_MEMORY_MMAP || buffers->type != n.type) return -EINVAL;
      if (n.owner != -1 && n.owner != fd) return -EBUSY;
      if (n.streaming) return -EBUSY;
      for (const auto& buffer : n.buffers)
        if (buffer->mapped > 0) return -EBUSY;
      dropBuffers(n);
      if (buffers->count == 0) return 0;
      for (UINT32 i = 0; i < buffers->count; ++i) {
        auto buffer = std::make_unique<Buffer>();
        buffer->memory.resize(std::max<UINT32>(n.format.sizeimage, 1));
        n.buffers.push_back(std::move(buffer));
      }
      n.owner = fd;
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF:
      return bufferIoctl(fd, n, request, static_cast<v4l2_buffer*>(arg));
    case VIDIOC_STREAMON:
      if (*static_cast<int*>(arg) != static_cast<int>(n.type)) return -EINVAL;
      if (n.owner != fd || n.buffers.empty()) return -EINVAL;
      n.streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      if (*static_cast<int*>(arg) != static_cast<int>(n.type)) return -EINVAL;
      if (n.owner != fd) return -EINVAL;
      n.streaming = false;
      n.failed = false;
      for (auto& buffer : n.buffers) buffer->state = BufferState::User;
      n.queued.clear();
      n.done.clear();
      return 0;
    default:
      return -ENOTTY;
  }
}

// TRY_FMT and S_FMT of either buffer type; a multi-planar node answers in pix_mp.
int FakeV4l2System::setFormat(int fd, Node& n, unsigned long request, v4l2_format* format) {
  if (format->type != n.type) return -EINVAL;
  if (request == VIDIOC_S_FMT && n.owner != -1 && n.owner != fd) return -EBUSY;
  if (n.type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
    adjust(n, &format->fmt.pix);
    if (request == VIDIOC_S_FMT) n.format = format->fmt.pix;
    return 0;
  }
  v4l2_pix_format_mplane& mp = format->fmt.pix_mp;
  v4l2_pix_format pix{};
  pix.pixelformat = mp.pixelformat;
  pix.width = mp.width;
  pix.height = mp.height;
  adjust(n, &pix);
  const auto& formats = n.config.formats;
  auto match = std::find_if(formats.begin(), formats.end(),
                            [&](const FakeFormat& f) { return f.fourcc == pix.pixelformat; });
  const UINT32 planes = match == formats.end() ? 1 : match->planes;
  mp = {};
  mp.pixelformat = pix.pixelformat;
  mp.width = pix.width;
  mp.height = pix.height;
  mp.field = pix.field;
  mp.num_planes = static_cast<__u8>(planes);
  for (UINT32 plane = 0; plane < planes; ++plane) {
    mp.plane_fmt[plane].bytesperline = pix.bytesperline;
    mp.plane_fmt[plane].sizeimage = pix.sizeimage / planes;
  }
  if (request == VIDIOC_S_FMT) n.format = pix;
  return 0;
}

// QUERYBUF, QBUF and DQBUF; a multi-planar buffer carries its plane through m.planes.
int FakeV4l2System::bufferIoctl(int fd, Node& n, unsigned long request, v4l2_buffer* buffer) {
  const bool planar = n.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
  if (buffer->type != n.type || buffer->memory != V4L2_MEMORY_MMAP) return -EINVAL;
  if (planar && (buffer->m.planes == nullptr || buffer->length < 1)) return -EINVAL;
  if (n.owner != fd) return -EINVAL;
  if (request == VIDIOC_DQBUF) {
    if (!n.streaming) return -EINVAL;
    if (n.failed) return -EIO;
    if (n.done.empty()) return -EAGAIN;
    const UINT32 index = n.done.front();
    n.done.pop_front();
    Buffer& b = *n.buffers[index];
    b.state = BufferState::User;
    v4l2_plane* planes = buffer->m.planes;
    *buffer = b.done;
    if (planar) {
      buffer->m.planes = planes;
      buffer->length = 1;
      planes[0] = {};
      planes[0].bytesused = b.done.bytesused;
      planes[0].length = b.done.length;
      planes[0].m.mem_offset = static_cast<UINT32>(index * kBufferSpacing);
      buffer->bytesused = 0;
    }
    return 0;
  }
  if (buffer->index >= n.buffers.size()) return -EINVAL;
  Buffer& b = *n.buffers[buffer->index];
  if (request == VIDIOC_QUERYBUF) {
    const auto length = static_cast<UINT32>(b.memory.size());
    const auto offset = static_cast<UINT32>(buffer->index * kBufferSpacing);
    if (planar) {
      buffer->m.planes[0].length = length;
      buffer->m.planes[0].m.mem_offset = offset;
    } else {
      buffer->length = length;
      buffer->m.offset = offset;
    }
    return 0;
  }
  if (b.state != BufferState::User) return -EINVAL;
  b.state = BufferState::Queued;
  n.queued.push_back(buffer->index);
  return 0;
}

int FakeV4l2System::mmap(int fd, size_t length, off_t offset, void** address) {
  std::lock_guard lock(mutex_);
  auto found = fds_.find(fd);
  if (found == fds_.end()) {
    ++badFdUses_;
    return -EBADF;
  }
  if (found->second.node == nullptr) return -ENODEV;
  Node& n = *found->second.node;
  const auto index = static_cast<size_t>(offset / kBufferSpacing);
  if (offset % kBufferSpacing != 0 || index >= n.buffers.size() ||
      length != n.buffers[index]->memory.size())
    return -EINVAL;
  Buffer* buffer = n.buffers[index].get();
  ++buffer->mapped;
  *address = buffer->memory.data();
  mapped_[*address] = buffer;
  return 0;
}

void FakeV4l2System::munmap(void* address, size_t) {
  std::lock_guard lock(mutex_);
  auto found = mapped_.find(address);
  if (found == mapped_.end()) {
    ++badFdUses_;
    return;
  }
  --found->second->mapped;
  mapped_.erase(found);
}

int FakeV4l2System::poll(pollfd* fds, size_t count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  ++pollCount_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      auto found = fds_.find(fds[i].fd);
      if (found == fds_.end()) {
        ++badFdUses_;
        fds[i].revents = POLLNVAL;
      } else if (found->second.node == nullptr) {
        if (found->second.signalled) fds[i].revents = POLLIN;
      } else {
        const Node& n = *found->second.node;
        if (n.lost)
          fds[i].revents = POLLERR | POLLHUP;
        else if (!n.streaming || n.failed)
          fds[i].revents = POLLERR;
        else if (!n.done.empty())
          fds[i].revents = POLLIN;
      }
      fds[i].revents &= static_cast<short>(fds[i].events | POLLERR | POLLHUP | POLLNVAL);
      if (fds[i].revents != 0) ++ready;
    }
    if (ready > 0) return ready;
    if (timeoutMs < 0) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return 0;
    }
  }
}

int FakeV4l2System::createWakeup() {
  std::lock_guard lock(mutex_);
  const int fd = nextFd_++;
  fds_[fd] = Fd{nullptr, false};
  return fd;
}

void FakeV4l2System::signalWakeup(int fd) {
  {
    std::lock_guard lock(mutex_);
    auto found = fds_.find(fd);
    if (found == fds_.end()) {
      ++badFdUses_;
      return;
    }
    found->second.signalled = true;
  }
  changed_.notify_all();
}

void FakeV4l2System::drainWakeup(int fd) {
  std::lock_guard lock(mutex_);
  auto found = fds_.find(fd);
  if (found == fds_.end()) {
    ++badFdUses_;
    return;
  }
  found->second.signalled = false;
}

std::vector<std::string> FakeV4l2System::listDirectory(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (path != "/dev") return names;
  names = devEntries_;
  for (const auto& [nodePath, n] : nodes_) names.push_back(n->config.name);
  std::reverse(names.begin(), names.end());  // directory order is no order
  return names;
}

std::optional<std::string> FakeV4l2System::readFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const auto& [nodePath, n] : nodes_) {
    if (path == "/sys/class/video4linux/" + n->config.name + "/device/../manufacturer")
      return n->config.manufacturer;
  }
  return std::nullopt;
}

}  // namespace zul::test
