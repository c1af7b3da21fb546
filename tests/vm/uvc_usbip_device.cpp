// The software USB camera as a whole USB device of ours: its own descriptors (every control) and
// a bulk streaming endpoint, attached straight to the virtual host controller over a socket pair
// and speaking USB/IP's submit and unlink messages, since the kernel's gadget streams only over
// isochronous transfers, which neither virtual device controller carries.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "uvc_camera.h"

namespace zul::test {
namespace {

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

}  // namespace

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

}  // namespace zul::test
