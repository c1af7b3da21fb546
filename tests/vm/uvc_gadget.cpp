// The software USB camera as the kernel's gadget: a configfs gadget with the UVC function, bound
// to USB/IP's virtual device controller and plugged into the virtual host controller, and its V4L2
// output node served: requests through the gadget's events, frames on the output queue.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uvc_camera.h"

namespace zul::test {
namespace {

// Each step of the setup, failing loudly: a missing attribute names itself.
struct Setup {
  bool ok = true;
  void dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", path);
  }
  void attr(const std::string& path, const std::string& value) {
    if (!writeAttribute(path, value)) fail("write", path);
  }
  void link(const std::string& target, const std::string& path) {
    if (symlink(target.c_str(), path.c_str()) != 0 && errno != EEXIST) fail("symlink", path);
  }
  void fail(const char* what, const std::string& path) {
    logLine("%s %s: %s", what, path.c_str(), std::strerror(errno));
    ok = false;
  }
};

// The controls' bitmaps: the kernel's defaults are fixed where the attribute is read-only, so
// what the camera offers is what the attribute reads afterwards.
void offerControls(const std::string& control) {
  struct Bitmap {
    const char* path;
    const char* value;  // one byte a line, as the attribute reads
  };
  // Camera terminal: AE mode (bit 1), absolute exposure time (bit 3), privacy (bit 18).
  // Processing unit: brightness (bit 0), contrast (bit 1), saturation (bit 3).
  const Bitmap bitmaps[] = {{"/terminal/camera/default/bmControls", "10\n0\n4\n"},
                            {"/processing/default/bmControls", "11\n0\n"}};
  for (const Bitmap& bitmap : bitmaps) {
    const std::string path = control + bitmap.path;
    if (!writeAttribute(path, bitmap.value))
      logLine("%s: not writable on this kernel (%s); it stays as the kernel set it", path.c_str(),
              std::strerror(errno));
    std::string now = readAttribute(path);
    std::replace(now.begin(), now.end(), '\n', ' ');
    logLine("%s: %s", path.c_str(), now.c_str());
  }
}

}  // namespace

int createGadget() {
  Setup s;
  const std::string g = kGadgetDirectory;
  s.dir(g);
  s.attr(g + "/idVendor", kVendorId);
  s.attr(g + "/idProduct", kProductId);
  s.attr(g + "/bcdDevice", "0x0100");
  s.dir(g + "/strings/0x409");
  s.attr(g + "/strings/0x409/manufacturer", kManufacturer);
  s.attr(g + "/strings/0x409/product", kProduct);
  s.attr(g + "/strings/0x409/serialnumber", "ZUL0001");
  s.dir(g + "/configs/c.1");
  s.dir(g + "/configs/c.1/strings/0x409");
  s.attr(g + "/configs/c.1/strings/0x409/configuration", "UVC");
  s.attr(g + "/configs/c.1/MaxPower", "100");

  const std::string f = g + "/functions/uvc.0";
  s.dir(f);
  s.attr(f + "/streaming_maxpacket", std::to_string(kMaxPacket));
  s.dir(f + "/control/header/h");
  s.link(f + "/control/header/h", f + "/control/class/fs/h");
  s.link(f + "/control/header/h", f + "/control/class/ss/h");
  offerControls(f + "/control");

  for (const StreamFormat& format : kFormats) {
    const std::string dir = f + "/streaming/" + format.configfsGroup;
    s.dir(dir);
    for (const FrameSize& frame : format.frames) {
      const std::string fd =
          dir + "/" + std::to_string(frame.width) + "x" + std::to_string(frame.height);
      s.dir(fd);
      s.attr(fd + "/wWidth", std::to_string(frame.width));
      s.attr(fd + "/wHeight", std::to_string(frame.height));
      s.attr(fd + "/dwMaxVideoFrameBufferSize", std::to_string(frameBufferSize(frame)));
      std::string intervals;
      for (UINT32 interval : kIntervals) intervals += std::to_string(interval) + "\n";
      s.attr(fd + "/dwDefaultFrameInterval", std::to_string(kIntervals[0]));
      s.attr(fd + "/dwFrameInterval", intervals);
    }
  }
  s.dir(f + "/streaming/header/h");
  for (const StreamFormat& format : kFormats) {
    const std::string group = format.configfsGroup;  // "uncompressed/u"
    s.link(f + "/streaming/" + group,
           f + "/streaming/header/h/" + group.substr(group.find('/') + 1));
  }
  for (const char* speed : {"fs", "hs", "ss"})
    s.link(f + "/streaming/header/h", f + "/streaming/class/" + speed + "/h");
  s.link(f, g + "/configs/c.1/uvc.0");
  if (!s.ok) return 1;
  logLine("gadget %s created", g.c_str());
  return 0;
}

namespace {

// Plugs the gadget into the host: the virtual UDC exports it over one end of a socket pair, the
// virtual host controller imports it from the other, as USB/IP's tools do over TCP. The kernel
// holds both sockets from then on; the link ends when either side lets go (an unbind).
bool plug() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    logLine("socketpair: %s", std::strerror(errno));
    return false;
  }
  bool plugged = writeAttribute(kUdcSocketAttribute, std::to_string(ends[0]));
  if (!plugged) logLine("%s: %s", kUdcSocketAttribute, std::strerror(errno));
  plugged = plugged && attachToHost(ends[1], 2);
  close(ends[0]);
  close(ends[1]);
  return plugged;
}

// ---- The gadget's output node -------------------------------------------------------------------

class GadgetCamera {
 public:
  explicit GadgetCamera(int fd) : fd_(fd) {}
  ~GadgetCamera() { stopStreaming(); }

  // Events until the node goes away; false then.
  bool serve() {
    for (UINT32 type = UVC_EVENT_FIRST; type <= UVC_EVENT_LAST; ++type) {
      v4l2_event_subscription sub{};
      sub.type = type;
      if (ioctl(fd_, VIDIOC_SUBSCRIBE_EVENT, &sub) < 0) {
        logLine("VIDIOC_SUBSCRIBE_EVENT %u: %s", type, std::strerror(errno));
        return false;
      }
    }
    // Subscribed, the function connects to the bus; now the host can see it.
    if (!plug()) return false;
    logLine("serving");
    for (;;) {
      pollfd entry{fd_, static_cast<short>(POLLPRI | (streaming_ ? POLLOUT : 0)), 0};
      const int ready = poll(&entry, 1, streaming_ ? 100 : 1000);
      if (ready < 0 && errno != EINTR) return false;
      if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        v4l2_capability caps{};
        if (ioctl(fd_, VIDIOC_QUERYCAP, &caps) < 0) return false;  // unbound: the node is gone
        if (!streaming_) usleep(10 * 1000);
      }
      if ((entry.revents & POLLPRI) != 0 && !event()) return false;
      if (streaming_) pump();
    }
  }

 private:
  bool event() {
    v4l2_event ev{};
    if (ioctl(fd_, VIDIOC_DQEVENT, &ev) < 0) {
      if (errno == ENOENT || errno == EAGAIN) return true;
      logLine("VIDIOC_DQEVENT: %s", std::strerror(errno));
      return false;
    }
    const auto* uvc = reinterpret_cast<const uvc_event*>(ev.u.data);
    uvc_request_data response{};
    switch (ev.type) {
      case UVC_EVENT_CONNECT:
        logLine("connected");
        break;
      case UVC_EVENT_DISCONNECT:
        logLine("disconnected");
        stopStreaming();
        break;
      case UVC_EVENT_SETUP:
        // A negative length stalls the request; the host then reads the error code.
        if (!requests_.setup(uvc->req, &response)) response.length = -EL2HLT;
        if (ioctl(fd_, UVCIOC_SEND_RESPONSE, &response) < 0)
          logLine("UVCIOC_SEND_RESPONSE: %s", std::strerror(errno));
        break;
      case UVC_EVENT_DATA:
        requests_.data(uvc->data.data, uvc->data.length);
        break;
      case UVC_EVENT_STREAMON:
        startStreaming();
        break;
      case UVC_EVENT_STREAMOFF:
        logLine("stream off");
        stopStreaming();
        break;
      default:
        break;
    }
    return true;
  }

  void startStreaming() {
    stopStreaming();
    const uvc_streaming_control& commit = requests_.commit();
    const StreamFormat& format = kFormats[commit.bFormatIndex - 1];
    const FrameSize& frame = format.frames[commit.bFrameIndex - 1];
    image_ = patternFrame(commit);

    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = frame.width;
    fmt.fmt.pix.height = frame.height;
    fmt.fmt.pix.pixelformat = format.compressed ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    fmt.fmt.pix.sizeimage = frameBufferSize(frame);
    if (ioctl(fd_, VIDIOC_S_FMT, &fmt) < 0)
      return logLine("VIDIOC_S_FMT: %s", std::strerror(errno));
    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    request.memory = V4L2_MEMORY_MMAP;
    // The gadget's REQBUFS returns the buffer count, not 0.
    if (ioctl(fd_, VIDIOC_REQBUFS, &request) < 0)
      return logLine("VIDIOC_REQBUFS: %s", std::strerror(errno));
    for (UINT32 i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (ioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0)
        return logLine("VIDIOC_QUERYBUF: %s", std::strerror(errno));
      void* memory =
          mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
      if (memory == MAP_FAILED) return logLine("mmap: %s", std::strerror(errno));
      buffers_.push_back({static_cast<BYTE*>(memory), buffer.length});
      queue(i);
    }
    if (ioctl(fd_, VIDIOC_STREAMON, &fmt.type) < 0)
      return logLine("VIDIOC_STREAMON: %s", std::strerror(errno));
    streaming_ = true;
    sent_ = 0;
    logLine("stream on: %s %ux%u, %zu bytes a frame", format.compressed ? "MJPEG" : "YUYV",
            frame.width, frame.height, image_.size());
  }

  void queue(UINT32 index) {
    const Mapping& mapping = buffers_[index];
    const size_t size = std::min<size_t>(image_.size(), mapping.length);
    std::memcpy(mapping.memory, image_.data(), size);
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    buffer.bytesused = static_cast<UINT32>(size);
    if (ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) logLine("VIDIOC_QBUF: %s", std::strerror(errno));
  }

  // Sent buffers come back and go out again with the next frame.
  void pump() {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffer.memory = V4L2_MEMORY_MMAP;
    while (ioctl(fd_, VIDIOC_DQBUF, &buffer) == 0) {
      ++sent_;
      queue(buffer.index);
    }
  }

  void stopStreaming() {
    if (buffers_.empty() && !streaming_) return;
    const int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (streaming_) ioctl(fd_, VIDIOC_STREAMOFF, &type);
    for (const Mapping& mapping : buffers_) munmap(mapping.memory, mapping.length);
    buffers_.clear();
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    request.memory = V4L2_MEMORY_MMAP;
    ioctl(fd_, VIDIOC_REQBUFS, &request);
    if (streaming_) logLine("stream stopped after %llu frames", sent_);
    streaming_ = false;
  }

  struct Mapping {
    BYTE* memory;
    size_t length;
  };
  int fd_;
  UvcRequests requests_;
  std::vector<Mapping> buffers_;
  std::vector<BYTE> image_;
  bool streaming_ = false;
  unsigned long long sent_ = 0;
};

// The gadget's output node: the V4L2 node whose driver is the UVC function.
std::optional<std::string> findOutputNode() {
  for (int i = 0; i < 64; ++i) {
    const std::string node = "/dev/video" + std::to_string(i);
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability caps{};
    const bool ours = ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
                      (caps.device_caps & V4L2_CAP_VIDEO_OUTPUT) != 0 &&
                      std::strcmp(reinterpret_cast<const char*>(caps.driver), "g_uvc") == 0;
    close(fd);
    if (ours) return node;
  }
  return std::nullopt;
}

// Serves the output node whenever the gadget is bound (so again after an unbind and a rebind);
// never returns.
}  // namespace

int serveGadget() {
  for (;;) {
    const std::optional<std::string> node = findOutputNode();
    if (!node) {
      usleep(50 * 1000);
      continue;
    }
    const int fd = open(node->c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    logLine("output node %s", node->c_str());
    {
      GadgetCamera camera(fd);
      camera.serve();
    }
    close(fd);
    logLine("output node %s gone", node->c_str());
  }
}

}  // namespace zul::test
