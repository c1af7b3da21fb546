// A software USB camera for the VM tests: creates a configfs gadget with the UVC function (bound
// to USB/IP's virtual device controller and plugged into the virtual host controller, so the
// kernel's uvcvideo drives it as a webcam) and serves the gadget's V4L2 output node: control
// requests answered from a table (each SET_CUR logged), stream negotiation, and colour-bar frames
// (YUYV, or MJPEG) while the host streams.
//
// Usage: uvc_camera create      the gadget in configfs, not bound
//        uvc_camera serve LOG   serves the output node whenever one exists (plugging it into the
//                               host each time), logs to LOG
//        uvc_camera usbip LOG   the same camera as a whole USB device of ours, plugged into the
//                               host controller over USB/IP: its own descriptors (every control)
//                               and a bulk endpoint, which the host controller carries
//        uvc_camera check FILE WxH yuy2|rgb32
//                               exit 0 when every frame in FILE (raw frames, as zulcam writes
//                               them) shows the pattern
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zulplatform/mf.h>

#include "devices/virtual/test_pattern.h"
#include "uvc_camera_config.h"

namespace zul::test {
namespace {

FILE* gLog = stderr;

__attribute__((format(printf, 1, 2))) void logLine(const char* format, ...);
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

// Hands a socket to the host controller as a high-speed device on the first free port of its
// high-speed hub; the controller holds the socket from then on.
bool attachToHost(int fd, UINT32 devnum) {
  const UINT32 devid = (1u << 16) | devnum;
  for (int port = 0; port < 8; ++port) {
    const std::string line = std::to_string(port) + " " + std::to_string(fd) + " " +
                             std::to_string(devid) + " " + std::to_string(USB_SPEED_HIGH);
    if (writeAttribute(kHostAttachAttribute, line)) {
      logLine("plugged into host port %d", port);
      return true;
    }
    if (errno != EBUSY && errno != EINVAL) break;
  }
  logLine("%s: %s", kHostAttachAttribute, std::strerror(errno));
  return false;
}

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

// ---- The camera's requests ---------------------------------------------------------------------

// The streaming interface's number: the camera is its device's only function, so its control
// interface is 0 and its streaming interface 1.
constexpr BYTE kStreamingInterface = 1;

// The class requests of a UVC camera, however they arrive: controls from the table, the request
// error code, and the stream's probe and commit.
class UvcRequests {
 public:
  UvcRequests() : controls_(controlTable()) {
    probe_ = negotiate({}, false);
    commit_ = probe_;
  }

  // Answers a request's setup stage: false to stall it. A SET_CUR is answered with the length
  // of its data stage, which data() then takes.
  bool setup(const usb_ctrlrequest& req, uvc_request_data* response) {
    *response = {};
    const int length = req.wLength;
    const BYTE interface = req.wIndex & 0xFF, entity = req.wIndex >> 8, selector = req.wValue >> 8;
    pending_ = {};
    if ((req.bRequestType & USB_TYPE_MASK) != USB_TYPE_CLASS) return fail(kErrorInvalidRequest);
    if (interface == kStreamingInterface) {
      if (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL)
        return fail(kErrorInvalidControl);
      uvc_streaming_control value{};
      switch (req.bRequest) {
        case UVC_SET_CUR:
          pending_ = Pending{true, selector, nullptr};
          response->length = length;
          return true;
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
          response->data[0] = kInfoGetSet;
          response->length = 1;
          return true;
        case UVC_GET_LEN:
          putLe(response->data, sizeof value, 2);
          response->length = 2;
          return true;
        default:
          return fail(kErrorInvalidRequest);
      }
      response->length = std::min<int>(length, sizeof value);
      std::memcpy(response->data, &value, response->length);
      error_ = kErrorNone;
      return true;
    }
    if (entity == 0) {  // the control interface itself: only the request error code
      if (selector != UVC_VC_REQUEST_ERROR_CODE_CONTROL || req.bRequest != UVC_GET_CUR)
        return fail(kErrorInvalidControl);
      response->data[0] = error_;
      response->length = 1;
      return true;
    }
    UvcControl* control = find(entity, selector);
    if (control == nullptr) return fail(kErrorInvalidControl);
    INT32 value = 0;
    switch (req.bRequest) {
      case UVC_SET_CUR:
        pending_ = Pending{true, 0, control};
        response->length = length;
        return true;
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
        response->data[0] = kInfoGetSet;
        response->length = 1;
        error_ = kErrorNone;
        return true;
      case UVC_GET_LEN:
        putLe(response->data, control->size, 2);
        response->length = 2;
        error_ = kErrorNone;
        return true;
      default:
        return fail(kErrorInvalidRequest);
    }
    putLe(response->data, value, control->size);
    response->length = std::min<int>(length, control->size);
    error_ = kErrorNone;
    return true;
  }

  // The data stage of a SET_CUR.
  void data(const BYTE* bytes, int length) {
    const Pending pending = pending_;
    pending_ = {};
    if (!pending.set) return;
    if (pending.control == nullptr) {
      uvc_streaming_control asked{};
      std::memcpy(&asked, bytes, std::min<size_t>(std::max(length, 0), sizeof asked));
      const uvc_streaming_control agreed = negotiate(asked, false);
      (pending.streamSelector == UVC_VS_PROBE_CONTROL ? probe_ : commit_) = agreed;
      if (pending.streamSelector == UVC_VS_COMMIT_CONTROL)
        logLine("commit: format %u frame %u interval %u", agreed.bFormatIndex, agreed.bFrameIndex,
                agreed.dwFrameInterval);
      return;
    }
    UvcControl& control = *pending.control;
    if (length < control.size) {
      logLine("SET_CUR %s: %d bytes, %u expected", control.name, length, control.size);
      return;
    }
    const INT32 value = getLe(bytes, control.size, control.min < 0);
    // The AE mode takes one of the modes RES offers; other controls their range.
    const bool valid =
        control.selector == UVC_CT_AE_MODE_CONTROL && control.entity == kCameraTerminal
            ? (value & control.res) != 0 && (value & (value - 1)) == 0
            : value >= control.min && value <= control.max;
    logLine("SET_CUR %s %d%s", control.name, value, valid ? "" : " (refused)");
    if (valid) control.cur = value;
    error_ = valid ? kErrorNone : kErrorOutOfRange;
  }

  const uvc_streaming_control& commit() const { return commit_; }

  // The streaming parameters agreed for a request: its format, frame and interval where they
  // exist, the first (or last, for GET_MAX) otherwise.
  static uvc_streaming_control negotiate(const uvc_streaming_control& asked, bool last) {
    uvc_streaming_control agreed{};
    const int formats = static_cast<int>(std::size(kFormats));
    const int formatIndex = asked.bFormatIndex >= 1 && asked.bFormatIndex <= formats
                                ? asked.bFormatIndex
                                : (last ? formats : 1);
    const StreamFormat& format = kFormats[formatIndex - 1];
    const int frames = static_cast<int>(format.frames.size());
    const int frameIndex = asked.bFrameIndex >= 1 && asked.bFrameIndex <= frames
                               ? asked.bFrameIndex
                               : (last ? frames : 1);
    UINT32 interval = kIntervals[0];
    for (UINT32 candidate : kIntervals)
      if (candidate == asked.dwFrameInterval) interval = candidate;
    agreed.bmHint = 1;
    agreed.bFormatIndex = static_cast<__u8>(formatIndex);
    agreed.bFrameIndex = static_cast<__u8>(frameIndex);
    agreed.dwFrameInterval = interval;
    agreed.dwMaxVideoFrameSize = frameBufferSize(format.frames[frameIndex - 1]);
    // Isochronous: one packet a microframe. Bulk: a whole frame and its header in one payload.
    agreed.dwMaxPayloadTransferSize =
        gBulk ? kPayloadHeaderSize + agreed.dwMaxVideoFrameSize : kMaxPacket;
    agreed.bmFramingInfo = 3;
    agreed.bPreferedVersion = 1;
    agreed.bMaxVersion = 1;
    return agreed;
  }

  static bool gBulk;  // the camera streams over a bulk endpoint (the USB/IP device)

 private:
  bool fail(BYTE error) {
    error_ = error;
    return false;
  }
  UvcControl* find(BYTE entity, BYTE selector) {
    for (UvcControl& control : controls_)
      if (control.entity == entity && control.selector == selector) return &control;
    return nullptr;
  }

  struct Pending {
    bool set = false;
    BYTE streamSelector = 0;        // probe or commit, when control is null
    UvcControl* control = nullptr;  // the control a SET_CUR's data is for
  };
  std::vector<UvcControl> controls_;
  uvc_streaming_control probe_{}, commit_{};
  Pending pending_;
  BYTE error_ = kErrorNone;
};
bool UvcRequests::gBulk = false;

// The committed format's frame, as it leaves the camera.
std::vector<BYTE> patternFrame(const uvc_streaming_control& commit) {
  const StreamFormat& format = kFormats[commit.bFormatIndex - 1];
  const FrameSize& frame = format.frames[commit.bFrameIndex - 1];
  platform::NativeFormat native;
  native.subtype = format.compressed ? MFVideoFormat_MJPG : MFVideoFormat_YUY2;
  native.width = frame.width;
  native.height = frame.height;
  platform::RenderedFrame rendered;
  if (FAILED(platform::renderPattern(native, platform::Pattern{}, &rendered))) return {};
  return {rendered.bytes.begin() + rendered.dataOffset,
          rendered.bytes.begin() + rendered.dataOffset + rendered.length};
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

// ---- A whole USB device over USB/IP -------------------------------------------------------------

// Descriptor bytes, fields little-endian.
struct Bytes {
  std::vector<BYTE> b;
  Bytes& u8(unsigned v) {
    b.push_back(static_cast<BYTE>(v));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  Bytes& u32(UINT32 v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& add(const Bytes& more) {
    b.insert(b.end(), more.b.begin(), more.b.end());
    return *this;
  }
  void setU16(size_t at, size_t v) {
    b[at] = static_cast<BYTE>(v & 0xFF);
    b[at + 1] = static_cast<BYTE>(v >> 8);
  }
};

constexpr BYTE kStreamingEndpoint = 0x81;
constexpr unsigned kBulkPacketSize = 512;  // high speed
constexpr BYTE kCsInterface = 0x24;

Bytes deviceDescriptor() {
  Bytes d;
  // A composite device (interface association): class EF, subclass 2, protocol 1.
  d.u8(18).u8(USB_DT_DEVICE).u16(0x0200).u8(0xEF).u8(0x02).u8(0x01).u8(64);
  d.u16(0x1209).u16(kBulkProductId).u16(0x0100).u8(1).u8(2).u8(3).u8(1);
  return d;
}

// One configuration: the video control interface (camera terminal 1 with AE mode, exposure time
// and privacy; processing unit 2 with brightness, contrast and saturation; output terminal 3)
// and the streaming interface with the formats of kFormats and one bulk endpoint.
Bytes configurationDescriptor() {
  Bytes vc;
  vc.u8(13)
      .u8(kCsInterface)
      .u8(0x01)
      .u16(0x0110)
      .u16(0)
      .u32(48000000)
      .u8(1)
      .u8(kStreamingInterface);
  vc.u8(18).u8(kCsInterface).u8(0x02).u8(kCameraTerminal).u16(0x0201).u8(0).u8(0);
  vc.u16(0).u16(0).u16(0).u8(3).u8(0x0A).u8(0x00).u8(0x04);
  vc.u8(12).u8(kCsInterface).u8(0x05).u8(kProcessingUnit).u8(kCameraTerminal).u16(0).u8(2);
  vc.u8(0x0B).u8(0x00).u8(0).u8(0);
  vc.u8(9).u8(kCsInterface).u8(0x03).u8(3).u16(0x0101).u8(0).u8(kProcessingUnit).u8(0);
  vc.setU16(5, vc.b.size());

  const size_t formats = std::size(kFormats);
  Bytes vs;
  vs.u8(13 + formats).u8(kCsInterface).u8(0x01).u8(formats).u16(0).u8(kStreamingEndpoint);
  vs.u8(0).u8(3).u8(0).u8(0).u8(0).u8(1);
  for (size_t i = 0; i < formats; ++i) vs.u8(0);
  for (size_t i = 0; i < formats; ++i) {
    const StreamFormat& format = kFormats[i];
    if (format.compressed) {
      vs.u8(11).u8(kCsInterface).u8(0x06).u8(i + 1).u8(format.frames.size()).u8(1).u8(1);
      vs.u8(0).u8(0).u8(0).u8(0);
    } else {
      static constexpr BYTE kYuy2[16] = {'Y',  'U',  'Y',  '2',  0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      vs.u8(27).u8(kCsInterface).u8(0x04).u8(i + 1).u8(format.frames.size());
      for (BYTE byte : kYuy2) vs.u8(byte);
      vs.u8(16).u8(1).u8(0).u8(0).u8(0).u8(0);
    }
    for (size_t f = 0; f < format.frames.size(); ++f) {
      const FrameSize& frame = format.frames[f];
      const UINT32 bits = frame.width * frame.height * 16;
      vs.u8(26 + 4 * std::size(kIntervals)).u8(kCsInterface).u8(format.compressed ? 0x07 : 0x05);
      vs.u8(f + 1).u8(0).u16(frame.width).u16(frame.height).u32(bits * 10).u32(bits * 30);
      vs.u32(frameBufferSize(frame)).u32(kIntervals[0]).u8(std::size(kIntervals));
      for (UINT32 interval : kIntervals) vs.u32(interval);
    }
  }
  vs.setU16(4, vs.b.size());

  Bytes c;
  c.u8(9).u8(USB_DT_CONFIG).u16(0).u8(2).u8(1).u8(0).u8(0x80).u8(50);
  c.u8(8).u8(USB_DT_INTERFACE_ASSOCIATION).u8(0).u8(2).u8(0x0E).u8(0x03).u8(0).u8(0);
  c.u8(9).u8(USB_DT_INTERFACE).u8(0).u8(0).u8(0).u8(0x0E).u8(0x01).u8(0).u8(0).add(vc);
  c.u8(9).u8(USB_DT_INTERFACE).u8(kStreamingInterface).u8(0).u8(1).u8(0x0E).u8(0x02).u8(0);
  c.u8(0).add(vs);
  c.u8(7).u8(USB_DT_ENDPOINT).u8(kStreamingEndpoint).u8(USB_ENDPOINT_XFER_BULK);
  c.u16(kBulkPacketSize).u8(0);
  c.setU16(2, c.b.size());
  return c;
}

Bytes stringDescriptor(int index) {
  Bytes d;
  if (index == 0) return d.u8(4).u8(USB_DT_STRING).u16(0x0409);
  const char* text = index == 1 ? kManufacturer : index == 2 ? kBulkProduct : "ZUL0002";
  d.u8(2 + 2 * std::strlen(text)).u8(USB_DT_STRING);
  for (const char* c = text; *c != '\0'; ++c) d.u16(static_cast<BYTE>(*c));
  return d;
}

// USB/IP's messages: a 48-byte header of big-endian words, then the transfer's data.
constexpr UINT32 kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;
constexpr size_t kUsbipHeaderSize = 48;

UINT32 getBe(const BYTE* p) {
  return UINT32{p[0]} << 24 | UINT32{p[1]} << 16 | UINT32{p[2]} << 8 | p[3];
}
void putBe(BYTE* p, UINT32 v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

bool readFull(int fd, BYTE* out, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
bool writeFull(int fd, const BYTE* in, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, in, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The signal a blocked signalfd delivered; 0 when none.
int takeSignal(int signalFd) {
  signalfd_siginfo info{};
  return read(signalFd, &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : 0;
}

class UsbipCamera {
 public:
  UsbipCamera(int socket, int signalFd) : socket_(socket), signalFd_(signalFd) {}

  // Serves the host until it lets the device go, or SIGUSR2 pulls it out.
  void serve() {
    logLine("%s: serving", kBulkProduct);
    for (;;) {
      int timeout = -1;
      if (!bulk_.empty()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            nextFrame_ - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<long long>(0, wait.count()));
      }
      pollfd entries[2] = {{socket_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
      if (poll(entries, 2, timeout) < 0 && errno != EINTR) return;
      if ((entries[1].revents & POLLIN) != 0 && takeSignal(signalFd_) == SIGUSR2) {
        logLine("%s: unplugged after %llu frames (SIGUSR2)", kBulkProduct, frames_);
        return;
      }
      if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !message()) break;
      if (!sendFrames()) break;
    }
    logLine("%s: unplugged by the host after %llu frames", kBulkProduct, frames_);
  }

 private:
  bool message() {
    BYTE header[kUsbipHeaderSize];
    if (!readFull(socket_, header, sizeof header)) return false;
    const UINT32 command = getBe(header), seqnum = getBe(header + 4);
    if (command == kCmdUnlink) {
      const UINT32 target = getBe(header + 20);
      const auto found = std::find_if(bulk_.begin(), bulk_.end(),
                                      [&](const Urb& urb) { return urb.seqnum == target; });
      const bool pending = found != bulk_.end();
      if (pending) bulk_.erase(found);
      BYTE reply[kUsbipHeaderSize] = {};
      putBe(reply, kRetUnlink);
      putBe(reply + 4, seqnum);
      putBe(reply + 20, static_cast<UINT32>(pending ? -ECONNRESET : 0));
      return writeFull(socket_, reply, sizeof reply);
    }
    if (command != kCmdSubmit) {
      logLine("USB/IP command %u unknown", command);
      return false;
    }
    const bool in = getBe(header + 12) == 1;
    const UINT32 endpoint = getBe(header + 16), length = getBe(header + 24);
    std::vector<BYTE> out;
    if (!in && length > 0) {
      out.resize(length);
      if (!readFull(socket_, out.data(), length)) return false;
    }
    if (endpoint == (kStreamingEndpoint & 0x0F) && in) {
      bulk_.push_back({seqnum, length});
      return true;
    }
    if (endpoint != 0) return reply(seqnum, -EPIPE, {});
    usb_ctrlrequest req{};
    std::memcpy(&req, header + 40, sizeof req);  // the setup packet, little-endian as on the bus
    return control(seqnum, req, out);
  }

  bool control(UINT32 seqnum, const usb_ctrlrequest& req, const std::vector<BYTE>& out) {
    const auto answer = [&](const Bytes& data) {
      std::vector<BYTE> bytes = data.b;
      if (bytes.size() > req.wLength) bytes.resize(req.wLength);
      return reply(seqnum, 0, bytes);
    };
    if ((req.bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
      switch (req.bRequest) {
        case USB_REQ_GET_DESCRIPTOR:
          switch (req.wValue >> 8) {
            case USB_DT_DEVICE:
              return answer(deviceDescriptor());
            case USB_DT_CONFIG:
              return answer(configurationDescriptor());
            case USB_DT_STRING:
              if ((req.wValue & 0xFF) <= 3) return answer(stringDescriptor(req.wValue & 0xFF));
              break;
          }
          return reply(seqnum, -EPIPE, {});
        case USB_REQ_GET_STATUS:
          return answer(Bytes().u16(0));
        case USB_REQ_GET_CONFIGURATION:
          return answer(Bytes().u8(1));
        case USB_REQ_GET_INTERFACE:
          return answer(Bytes().u8(0));
        case USB_REQ_CLEAR_FEATURE:  // the host stops a bulk stream by clearing the endpoint
          payload_.clear();
          return reply(seqnum, 0, {});
        case USB_REQ_SET_CONFIGURATION:
        case USB_REQ_SET_INTERFACE:
        case USB_REQ_SET_FEATURE:
          return reply(seqnum, 0, {});
      }
      return reply(seqnum, -EPIPE, {});
    }
    uvc_request_data response{};
    if (!requests_.setup(req, &response)) return reply(seqnum, -EPIPE, {});
    if (req.bRequest == UVC_SET_CUR) {
      requests_.data(out.data(), static_cast<int>(out.size()));
      payload_.clear();  // a new commit starts a new frame
      return replyLength(seqnum, static_cast<UINT32>(out.size()));
    }
    return reply(seqnum, 0, std::vector<BYTE>(response.data, response.data + response.length));
  }

  // Fills the host's bulk transfers with payloads, one frame each, at the committed rate; a
  // payload ends with a short transfer (an empty one when it filled the last exactly).
  bool sendFrames() {
    while (!bulk_.empty()) {
      if (payload_.empty() && !endWithEmpty_) {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextFrame_) return true;
        const uvc_streaming_control& commit = requests_.commit();
        payload_ = {BYTE(kPayloadHeaderSize), BYTE(0x80 | 0x02 | frameId_)};
        const std::vector<BYTE> image = patternFrame(commit);
        payload_.insert(payload_.end(), image.begin(), image.end());
        frameId_ ^= 1;
        sent_ = 0;
        nextFrame_ = now + std::chrono::microseconds(commit.dwFrameInterval / 10);
        ++frames_;
      }
      const Urb urb = bulk_.front();
      bulk_.pop_front();
      const size_t chunk = std::min<size_t>(urb.length, payload_.size() - sent_);
      if (!reply(urb.seqnum, 0, {payload_.begin() + sent_, payload_.begin() + sent_ + chunk}))
        return false;
      sent_ += chunk;
      if (endWithEmpty_) {
        endWithEmpty_ = false;
      } else if (sent_ == payload_.size()) {
        endWithEmpty_ = chunk == urb.length;
        payload_.clear();
      }
    }
    return true;
  }

  bool reply(UINT32 seqnum, int status, const std::vector<BYTE>& data) {
    std::vector<BYTE> message(kUsbipHeaderSize);
    putBe(message.data(), kRetSubmit);
    putBe(message.data() + 4, seqnum);
    putBe(message.data() + 20, static_cast<UINT32>(status));
    putBe(message.data() + 24, static_cast<UINT32>(data.size()));
    message.insert(message.end(), data.begin(), data.end());
    return writeFull(socket_, message.data(), message.size());
  }
  // The reply to a transfer from the host: how much of its data was taken.
  bool replyLength(UINT32 seqnum, UINT32 length) {
    BYTE message[kUsbipHeaderSize] = {};
    putBe(message, kRetSubmit);
    putBe(message + 4, seqnum);
    putBe(message + 24, length);
    return writeFull(socket_, message, sizeof message);
  }

  struct Urb {
    UINT32 seqnum;
    UINT32 length;
  };
  int socket_;
  int signalFd_;
  UvcRequests requests_;
  std::deque<Urb> bulk_;  // the host's bulk transfers waiting for data
  std::vector<BYTE> payload_;
  size_t sent_ = 0;
  bool endWithEmpty_ = false;
  BYTE frameId_ = 0;
  unsigned long long frames_ = 0;
  std::chrono::steady_clock::time_point nextFrame_{};
};

// Plugs a USB device of our own into the host controller and serves it; SIGUSR2 unplugs it (the
// program lets go of its end of the link, as a pulled cable does) and SIGUSR1 plugs it in again.
int serveUsbip() {
  UvcRequests::gBulk = true;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    logLine("signalfd: %s", std::strerror(errno));
    return 1;
  }
  for (;;) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      logLine("socketpair: %s", std::strerror(errno));
      return 1;
    }
    if (!attachToHost(ends[1], 3)) return 1;
    close(ends[1]);
    {
      UsbipCamera camera(ends[0], signalFd);
      camera.serve();
    }
    close(ends[0]);
    while (takeSignal(signalFd) != SIGUSR1) {
    }
    logLine("%s: plugged in again (SIGUSR1)", kBulkProduct);
  }
}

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
      GadgetCamera camera(fd);
      camera.serve();
    }
    close(fd);
    logLine("output node %s gone", node->c_str());
  }
}

// ---- Checking what the host captured -----------------------------------------------------------

// Frames of the pattern as the host got them: YUY2 byte for byte (it crossed the bus unchanged);
// RGB32 decoded from MJPEG, each bar's middle within a JPEG round trip of its colour (the bars'
// edges blur in the compression, and decoders round differently by a few levels).
int check(const std::string& path, const std::string& size, const std::string& layout) {
  UINT32 width = 0, height = 0;
  if (std::sscanf(size.c_str(), "%ux%u", &width, &height) != 2 || width < 16 || height == 0 ||
      (layout != "yuy2" && layout != "rgb32")) {
    logLine("check: bad size '%s' or layout '%s'", size.c_str(), layout.c_str());
    return 2;
  }
  const bool yuy2 = layout == "yuy2";
  platform::NativeFormat native;
  native.subtype = yuy2 ? MFVideoFormat_YUY2 : MFVideoFormat_RGB32;
  native.width = width;
  native.height = height;
  platform::RenderedFrame expected;
  if (FAILED(platform::renderPattern(native, platform::Pattern{}, &expected))) return 2;
  const size_t rowBytes = size_t{width} * (yuy2 ? 2 : 4);
  const size_t frameBytes = rowBytes * height;
  const std::string captured = readAttribute(path);
  if (captured.empty() || captured.size() % frameBytes != 0) {
    logLine("check: %s has %zu bytes, not whole %ux%u %s frames", path.c_str(), captured.size(),
            width, height, layout.c_str());
    return 1;
  }
  const BYTE* row0 = expected.bytes.data() + expected.dataOffset;  // every row is the same
  constexpr int kTolerance = 16;
  int bad = 0;
  for (size_t frame = 0; frame < captured.size() / frameBytes; ++frame) {
    const auto* image = reinterpret_cast<const BYTE*>(captured.data()) + frame * frameBytes;
    for (UINT32 y = 0; y < height; ++y) {
      const BYTE* row = image + y * rowBytes;
      if (yuy2) {
        if (std::memcmp(row, row0, rowBytes) != 0 && bad++ < 5)
          logLine("check: frame %zu row %u differs from the pattern", frame, y);
        continue;
      }
      for (UINT32 bar = 0; bar < 8; ++bar) {
        const UINT32 x = (2 * bar + 1) * width / 16;
        for (int c = 0; c < 3; ++c) {
          const int got = row[4 * x + c], want = row0[4 * x + c];
          if (std::abs(got - want) > kTolerance && bad++ < 5)
            logLine("check: frame %zu row %u bar %u channel %d is %d, the pattern's %d", frame, y,
                    bar, c, got, want);
        }
      }
    }
  }
  logLine("check: %s: %zu frames, %s", path.c_str(), captured.size() / frameBytes,
          bad == 0 ? "the pattern" : "NOT the pattern");
  return bad == 0 ? 0 : 1;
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
  if (command == "usbip" && argc == 3) {
    if (FILE* log = std::fopen(argv[2], "a")) zul::test::gLog = log;
    return zul::test::serveUsbip();
  }
  if (command == "check" && argc == 5) return zul::test::check(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: uvc_camera create | serve LOG | usbip LOG | check FILE WxH yuy2|rgb32\n");
  return 2;
}
