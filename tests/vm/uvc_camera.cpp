// A software USB camera for the VM tests: creates a configfs gadget with the UVC function (bound
// to USB/IP's virtual device controller and plugged into the virtual host controller, so the
// kernel's uvcvideo drives it as a webcam) and serves the gadget's V4L2 output node: control
// requests answered from a table (each SET_CUR logged), stream negotiation, and colour-bar frames
// (YUYV, or MJPEG) while the host streams.
//
// Usage: uvc_camera create      the gadget in configfs, not bound
//        uvc_camera serve LOG   serves the output node whenever one exists (plugging it into the
//                               host each time), logs to LOG
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zulplatform/mf.h>

#include "devices/virtual/test_pattern.h"
#include "uvc_camera_config.h"

namespace zul::test {
namespace {

FILE* gLog = stderr;

void logLine(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(gLog, "uvc_camera: ");
  std::vfprintf(gLog, format, args);
  std::fputc('\n', gLog);
  std::fflush(gLog);
  va_end(args);
}

// ---- The gadget in configfs ---------------------------------------------------------------------

bool writeAttribute(const std::string& path, const std::string& value) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fputs(value.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

std::string readAttribute(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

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

int create() {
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

// ---- Controls -----------------------------------------------------------------------------------

// A control as the camera keeps it: its request values, little-endian of `size` bytes.
struct UvcControl {
  const char* name;
  BYTE entity;
  BYTE selector;
  BYTE size;
  INT32 min, max, res, def, cur;
};

// Entity ids as the kernel's UVC function numbers them: camera terminal 1, processing unit 2.
constexpr BYTE kCameraTerminal = 1;
constexpr BYTE kProcessingUnit = 2;
constexpr BYTE kInfoGetSet = 0x03;
// UVC's request error codes (VC_REQUEST_ERROR_CODE_CONTROL).
constexpr BYTE kErrorNone = 0x00, kErrorOutOfRange = 0x04, kErrorInvalidControl = 0x06,
               kErrorInvalidRequest = 0x07;

std::vector<UvcControl> controlTable() {
  return {
      // The AE mode is a bitmap: RES lists the modes offered, manual (1) and aperture priority
      // (8); aperture priority is the default, as on most webcams.
      {"exposure-mode", kCameraTerminal, UVC_CT_AE_MODE_CONTROL, 1, 1, 8, 0x09, 8, 8},
      // 100 us units: 0.1 ms .. 1 s, default 1/64 s.
      {"exposure-time", kCameraTerminal, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, 4, 1, 10000, 1, 156,
       156},
      {"privacy", kCameraTerminal, UVC_CT_PRIVACY_CONTROL, 1, 0, 1, 1, 0, 0},
      {"brightness", kProcessingUnit, UVC_PU_BRIGHTNESS_CONTROL, 2, -64, 64, 1, 0, 0},
      {"contrast", kProcessingUnit, UVC_PU_CONTRAST_CONTROL, 2, 0, 100, 1, 50, 50},
      {"saturation", kProcessingUnit, UVC_PU_SATURATION_CONTROL, 2, 0, 100, 1, 64, 64},
  };
}

void putLe(BYTE* out, INT32 value, int size) {
  for (int i = 0; i < size; ++i) out[i] = static_cast<BYTE>(static_cast<UINT32>(value) >> (8 * i));
}

INT32 getLe(const BYTE* in, int size, bool isSigned) {
  UINT32 value = 0;
  for (int i = 0; i < size; ++i) value |= UINT32{in[i]} << (8 * i);
  if (isSigned && size < 4 && (value & (1u << (size * 8 - 1))) != 0) value |= ~0u << (size * 8);
  return static_cast<INT32>(value);
}

// ---- The link to the host ----------------------------------------------------------------------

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
  // A high-speed device on the first free port of the host controller's high-speed hub.
  const UINT32 devid = (1u << 16) | 2u;
  for (int port = 0; plugged && port < 8; ++port) {
    const std::string line = std::to_string(port) + " " + std::to_string(ends[1]) + " " +
                             std::to_string(devid) + " " + std::to_string(USB_SPEED_HIGH);
    if (writeAttribute(kHostAttachAttribute, line)) {
      logLine("plugged into host port %d", port);
      close(ends[0]);
      close(ends[1]);
      return true;
    }
    if (errno != EBUSY && errno != EINVAL) break;
  }
  if (plugged) logLine("%s: %s", kHostAttachAttribute, std::strerror(errno));
  close(ends[0]);
  close(ends[1]);
  return false;
}

// ---- Streaming ----------------------------------------------------------------------------------

// The streaming interface's number: the UVC function is the gadget's only one, so its control
// interface is 0 and its streaming interface 1.
constexpr BYTE kStreamingInterface = 1;

class Camera {
 public:
  explicit Camera(int fd) : fd_(fd), controls_(controlTable()) {
    probe_ = negotiate({}, false);
    commit_ = probe_;
  }
  ~Camera() { stopStreaming(); }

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
      const int ready = poll(&entry, 1, streaming_ ? pollTimeout() : 1000);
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
    switch (ev.type) {
      case UVC_EVENT_CONNECT:
        logLine("connected");
        break;
      case UVC_EVENT_DISCONNECT:
        logLine("disconnected");
        stopStreaming();
        break;
      case UVC_EVENT_SETUP:
        setup(uvc->req);
        break;
      case UVC_EVENT_DATA:
        data(uvc->data);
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

  void respond(uvc_request_data* response) {
    if (ioctl(fd_, UVCIOC_SEND_RESPONSE, response) < 0)
      logLine("UVCIOC_SEND_RESPONSE: %s", std::strerror(errno));
  }
  // A stalled request: the host then reads the error code.
  void stall(BYTE error) {
    error_ = error;
    uvc_request_data response{};
    response.length = -EL2HLT;
    respond(&response);
  }

  void setup(const usb_ctrlrequest& req) {
    uvc_request_data response{};
    const int length = req.wLength;
    const BYTE interface = req.wIndex & 0xFF, entity = req.wIndex >> 8, selector = req.wValue >> 8;
    pending_ = {};
    if ((req.bRequestType & USB_TYPE_MASK) != USB_TYPE_CLASS) return stall(kErrorInvalidRequest);
    if (interface == kStreamingInterface) {
      if (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL)
        return stall(kErrorInvalidControl);
      uvc_streaming_control value{};
      switch (req.bRequest) {
        case UVC_SET_CUR:
          pending_ = Pending{true, selector, nullptr};
          response.length = length;
          return respond(&response);
        case UVC_GET_CUR:
          value = selector == UVC_VS_PROBE_CONTROL ? probe_ : commit_;
          break;
        case UVC_GET_MIN:
        case UVC_GET_DEF:
          value = negotiate({}, false);
          break;
        case UVC_GET_MAX:
          value = negotiate({}, true);
          break;
        case UVC_GET_RES:
          break;
        case UVC_GET_INFO:
          response.data[0] = kInfoGetSet;
          response.length = 1;
          return respond(&response);
        case UVC_GET_LEN:
          putLe(response.data, sizeof value, 2);
          response.length = 2;
          return respond(&response);
        default:
          return stall(kErrorInvalidRequest);
      }
      response.length = std::min<int>(length, sizeof value);
      std::memcpy(response.data, &value, response.length);
      error_ = kErrorNone;
      return respond(&response);
    }
    if (entity == 0) {  // the control interface itself: only the request error code
      if (selector != UVC_VC_REQUEST_ERROR_CODE_CONTROL || req.bRequest != UVC_GET_CUR)
        return stall(kErrorInvalidControl);
      response.data[0] = error_;
      response.length = 1;
      return respond(&response);
    }
    UvcControl* control = find(entity, selector);
    if (control == nullptr) return stall(kErrorInvalidControl);
    INT32 value = 0;
    switch (req.bRequest) {
      case UVC_SET_CUR:
        pending_ = Pending{true, 0, control};
        response.length = length;
        return respond(&response);
      case UVC_GET_CUR:
        value = control->cur;
        break;
      case UVC_GET_MIN:
        value = control->min;
        break;
      case UVC_GET_MAX:
        value = control->max;
        break;
      case UVC_GET_RES:
        value = control->res;
        break;
      case UVC_GET_DEF:
        value = control->def;
        break;
      case UVC_GET_INFO:
        response.data[0] = kInfoGetSet;
        response.length = 1;
        error_ = kErrorNone;
        return respond(&response);
      case UVC_GET_LEN:
        putLe(response.data, control->size, 2);
        response.length = 2;
        error_ = kErrorNone;
        return respond(&response);
      default:
        return stall(kErrorInvalidRequest);
    }
    putLe(response.data, value, control->size);
    response.length = std::min<int>(length, control->size);
    error_ = kErrorNone;
    respond(&response);
  }

  // The data stage of a SET_CUR.
  void data(const uvc_request_data& request) {
    const Pending pending = pending_;
    pending_ = {};
    if (!pending.set) return;
    if (pending.control == nullptr) {
      uvc_streaming_control asked{};
      std::memcpy(&asked, request.data,
                  std::min<size_t>(std::max(request.length, 0), sizeof asked));
      const uvc_streaming_control agreed = negotiate(asked, false);
      (pending.streamSelector == UVC_VS_PROBE_CONTROL ? probe_ : commit_) = agreed;
      if (pending.streamSelector == UVC_VS_COMMIT_CONTROL)
        logLine("commit: format %u frame %u interval %u", agreed.bFormatIndex, agreed.bFrameIndex,
                agreed.dwFrameInterval);
      return;
    }
    UvcControl& control = *pending.control;
    if (request.length < control.size) {
      logLine("SET_CUR %s: %d bytes, %u expected", control.name, request.length, control.size);
      return;
    }
    const INT32 value = getLe(request.data, control.size, control.min < 0);
    // The AE mode takes one of the modes RES offers; other controls their range.
    const bool valid =
        control.selector == UVC_CT_AE_MODE_CONTROL && control.entity == kCameraTerminal
            ? (value & control.res) != 0 && (value & (value - 1)) == 0
            : value >= control.min && value <= control.max;
    logLine("SET_CUR %s %d%s", control.name, value, valid ? "" : " (refused)");
    if (valid) control.cur = value;
    error_ = valid ? kErrorNone : kErrorOutOfRange;
  }

  UvcControl* find(BYTE entity, BYTE selector) {
    for (UvcControl& control : controls_)
      if (control.entity == entity && control.selector == selector) return &control;
    return nullptr;
  }

  // The streaming parameters agreed for a request: its format, frame and interval where they
  // exist, the first (or last, for GET_MAX) otherwise.
  static uvc_streaming_control negotiate(const uvc_streaming_control& asked, bool last) {
    uvc_streaming_control agreed{};
    const int formats = static_cast<int>(std::size(kFormats));
    int formatIndex = asked.bFormatIndex >= 1 && asked.bFormatIndex <= formats
                          ? asked.bFormatIndex
                          : (last ? formats : 1);
    const StreamFormat& format = kFormats[formatIndex - 1];
    const int frames = static_cast<int>(format.frames.size());
    int frameIndex = asked.bFrameIndex >= 1 && asked.bFrameIndex <= frames ? asked.bFrameIndex
                                                                           : (last ? frames : 1);
    UINT32 interval = kIntervals[0];
    for (UINT32 candidate : kIntervals)
      if (candidate == asked.dwFrameInterval) interval = candidate;
    agreed.bmHint = 1;
    agreed.bFormatIndex = static_cast<__u8>(formatIndex);
    agreed.bFrameIndex = static_cast<__u8>(frameIndex);
    agreed.dwFrameInterval = interval;
    agreed.dwMaxVideoFrameSize = frameBufferSize(format.frames[frameIndex - 1]);
    agreed.dwMaxPayloadTransferSize = kMaxPacket;
    agreed.bmFramingInfo = 3;
    agreed.bPreferedVersion = 1;
    agreed.bMaxVersion = 1;
    return agreed;
  }

  void startStreaming() {
    stopStreaming();
    const StreamFormat& format = kFormats[commit_.bFormatIndex - 1];
    const FrameSize& frame = format.frames[commit_.bFrameIndex - 1];
    platform::NativeFormat native;
    native.subtype = format.compressed ? MFVideoFormat_MJPG : MFVideoFormat_YUY2;
    native.width = frame.width;
    native.height = frame.height;
    platform::RenderedFrame rendered;
    if (FAILED(platform::renderPattern(native, platform::Pattern{}, &rendered))) {
      logLine("the pattern cannot be rendered");
      return;
    }
    image_.assign(rendered.bytes.begin() + rendered.dataOffset,
                  rendered.bytes.begin() + rendered.dataOffset + rendered.length);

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
  int pollTimeout() const { return 100; }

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
    if (streaming_)
      logLine("stream stopped after %llu frames", static_cast<unsigned long long>(sent_));
    streaming_ = false;
  }

  struct Pending {
    bool set = false;
    BYTE streamSelector = 0;        // probe or commit, when control is null
    UvcControl* control = nullptr;  // the control a SET_CUR's data is for
  };
  struct Mapping {
    BYTE* memory;
    size_t length;
  };

  int fd_;
  std::vector<UvcControl> controls_;
  uvc_streaming_control probe_{}, commit_{};
  Pending pending_;
  BYTE error_ = kErrorNone;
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
int serve() {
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
      Camera camera(fd);
      camera.serve();
    }
    close(fd);
    logLine("output node %s gone", node->c_str());
  }
}

}  // namespace
}  // namespace zul::test

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "create" && argc == 2) return zul::test::create();
  if (command == "serve" && argc == 3) {
    if (FILE* log = std::fopen(argv[2], "a")) zul::test::gLog = log;
    return zul::test::serve();
  }
  std::fprintf(stderr, "usage: uvc_camera create | uvc_camera serve LOG\n");
  return 2;
}
