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
#include "uvc_camera.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <linux/usb/ch9.h>
#include <unistd.h>

namespace zul::test {
namespace {

FILE* gLog = stderr;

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

void setLogFile(FILE* file) { gLog = file; }

void logLine(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(gLog, "uvc_camera: ");
  std::vfprintf(gLog, format, args);
  std::fputc('\n', gLog);
  std::fflush(gLog);
  va_end(args);
}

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

// Hands a socket to the host controller as a high-speed device on the first free port of its
// high-speed hub; the controller holds the socket from then on. A camera plugged in again takes
// the port it had, as a cable put back into the same socket does: the controller frees a port a
// moment after the unplug, so that port is waited for (up to 5 s) before any other is taken.
bool attachToHost(int fd, UINT32 devnum) {
  static int lastPort = -1;  // each program serves one camera
  const UINT32 devid = (1u << 16) | devnum;
  const auto attach = [&](int port) {
    const std::string line = std::to_string(port) + " " + std::to_string(fd) + " " +
                             std::to_string(devid) + " " + std::to_string(USB_SPEED_HIGH);
    if (!writeAttribute(kHostAttachAttribute, line)) return false;
    logLine("plugged into host port %d", port);
    lastPort = port;
    return true;
  };
  if (lastPort >= 0) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (attach(lastPort)) return true;
      if (errno != EBUSY) break;
      usleep(50'000);
    }
  }
  for (int port = 0; port < 8; ++port) {
    if (attach(port)) return true;
    if (errno != EBUSY && errno != EINVAL) break;
  }
  logLine("%s: %s", kHostAttachAttribute, std::strerror(errno));
  return false;
}

}  // namespace zul::test

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "create" && argc == 2) return zul::test::createGadget();
  if (command == "serve" && argc == 3) {
    if (FILE* log = std::fopen(argv[2], "a")) zul::test::setLogFile(log);
    return zul::test::serveGadget();
  }
  if (command == "usbip" && argc == 3) {
    if (FILE* log = std::fopen(argv[2], "a")) zul::test::setLogFile(log);
    return zul::test::serveUsbip();
  }
  if (command == "check" && argc == 5) return zul::test::check(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: uvc_camera create | serve LOG | usbip LOG | check FILE WxH yuy2|rgb32\n");
  return 2;
}
