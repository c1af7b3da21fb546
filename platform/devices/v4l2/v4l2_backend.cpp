// V4L2 enumeration: capture nodes in number order, their identity, controls and formats.
#include "devices/v4l2/v4l2_backend.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <utility>

#include <linux/videodev2.h>

#include "devices/v4l2/v4l2_camera.h"
#include "devices/v4l2/v4l2_formats.h"
#include "diagnostics/diagnostics.h"
#include "kernel/utf.h"

namespace zul::platform {
namespace {

// "videoN" with N a number: its N, else nothing.
std::optional<unsigned> videoNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "video";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0)
    return std::nullopt;
  unsigned number = 0;
  for (size_t i = kPrefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || number > 100'000'000) return std::nullopt;
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return number;
}

std::string fixedString(const __u8* text, size_t capacity) {
  const char* chars = reinterpret_cast<const char*>(text);
  return std::string(chars, strnlen(chars, capacity));
}

// The first line of a sysfs attribute, without surrounding blanks; nothing when empty.
std::optional<std::string> attributeLine(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.back())) line.pop_back();
  line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
  if (line.empty()) return std::nullopt;
  return line;
}

constexpr std::string_view kSource = "v4l2";

class V4l2Backend final : public Backend {
 public:
  static constexpr BackendRole kRole = BackendRole::kSystem;
  V4l2Backend(std::shared_ptr<V4l2System> system, V4l2StreamSettings settings)
      : system_(std::move(system)), settings_(settings) {}
  // The registered back end: the machine's own device nodes.
  explicit V4l2Backend(const BackendContext& /*context*/) : V4l2Backend(realV4l2System(), {}) {}

  // Lists every node that can capture and stream; a node that cannot be opened or queried is
  // left out, and the diagnostic channel says why (once per node and reason). The contents are
  // live: the device model asks again at each listing, and this back end answers from the nodes
  // present now. A camera still in use (a stream or a frame of it open) is listed as the same
  // object without opening its node again; another camera whose node still answers with the same
  // identity is kept too, so its controls and formats are not queried again. A new camera reads
  // its formats when they are first asked for (V4l2Camera::formats). Not thread-safe: the device
  // model calls it under its lock. S_OK (also with no camera); E_OUTOFMEMORY.
  HRESULT enumerate(MachineContents* contents, std::string* error) override {
    try {
      MachineContents found;
      found.live = true;
      std::vector<std::pair<unsigned, std::string>> nodes;
      for (const std::string& name : system_->listDirectory(kDevDirectory))
        if (auto number = videoNumber(name)) nodes.emplace_back(*number, name);
      std::sort(nodes.begin(), nodes.end());
      std::map<std::string, std::shared_ptr<V4l2Camera>> previous = std::move(listed_);
      listed_.clear();
      for (const auto& [number, name] : nodes) {
        const std::string path = std::string(kDevDirectory) + "/" + name;
        std::shared_ptr<V4l2Camera> before;
        if (auto at = previous.find(path); at != previous.end()) before = at->second;
        std::shared_ptr<V4l2Camera> camera =
            before && before->inUse() ? before : probe(name, before);
        if (!camera) continue;
        listed_[path] = camera;
        found.cameras.push_back(std::move(camera));
      }
      *contents = std::move(found);
      return S_OK;
    } catch (const std::bad_alloc&) {
      *error = "V4L2 cameras: out of memory";
      return E_OUTOFMEMORY;
    }
  }

 private:
  // A message on the diagnostic channel, the first time this back end has it to say while the
  // channel is on (nothing is formatted while it is off: listings run it for every other node).
  void reportOnce(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!diagnosticsEnabled()) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (reported_.insert(text).second) diagnostic(kSource, "%s", text);
  }

  // The camera of node `name`: `before` when the node answers with its identity, else a new
  // one; null when the node is left out.
  std::shared_ptr<V4l2Camera> probe(const std::string& name,
                                    const std::shared_ptr<V4l2Camera>& before) {
    V4l2CameraDescription description;
    description.node = std::string(kDevDirectory) + "/" + name;
    const char* node = description.node.c_str();
    const int opened = system_->open(description.node);
    if (opened < 0) {
      reportOnce("%s: cannot be opened: %s; left out", node, std::strerror(-opened));
      return nullptr;
    }
    UniqueFd fd(system_, opened);
    v4l2_capability capability{};
    if (const int result = system_->ioctl(fd.get(), VIDIOC_QUERYCAP, &capability); result != 0) {
      reportOnce("%s: VIDIOC_QUERYCAP fails: %s; left out", node, std::strerror(-result));
      return nullptr;
    }
    const UINT32 caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                            ? capability.device_caps
                            : capability.capabilities;
    // A single-planar capture node first; a node with both types streams single-planar.
    const bool capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
    const bool captureMplane = (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
    if (!(capture || captureMplane) || (caps & V4L2_CAP_STREAMING) == 0) {
      reportOnce("%s: not a capture node that streams (capabilities 0x%08X lack%s%s); left out",
                 node, caps, (capture || captureMplane) ? "" : " VIDEO_CAPTURE",
                 (caps & V4L2_CAP_STREAMING) ? "" : " STREAMING");
      return nullptr;
    }
    description.bufferType =
        capture ? V4L2_BUF_TYPE_VIDEO_CAPTURE : V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

    CameraIdentity& identity = description.identity;
    identity.friendlyName = utf8ToUtf16Lossy(fixedString(capability.card, sizeof capability.card));
    if (identity.friendlyName.empty()) identity.friendlyName = utf8ToUtf16Lossy(name);
    identity.devicePath = v4l2DevicePath(
        description.node, fixedString(capability.bus_info, sizeof capability.bus_info));
    identity.symbolicLink = *identity.devicePath;
    if (before && before->description().bufferType == description.bufferType &&
        before->identity().friendlyName == identity.friendlyName &&
        before->identity().devicePath == identity.devicePath)
      return before;
    // The node's parent device is the USB interface; the USB device above it names its maker.
    if (auto maker = attributeLine(system_->readFile(std::string(kSysfsVideoDirectory) + "/" +
                                                     name + "/device/../manufacturer")))
      identity.manufacturer = utf8ToUtf16Lossy(*maker);
    identity.listedIn = kListedEverywhere;

    probeControls(*system_, fd.get(), &description);
    description.formatsOnFirstUse = true;  // read by the camera when first asked for
    return std::shared_ptr<V4l2Camera>(new (std::nothrow)
                                           V4l2Camera(system_, std::move(description), settings_));
  }

  std::shared_ptr<V4l2System> system_;
  V4l2StreamSettings settings_;
  std::map<std::string, std::shared_ptr<V4l2Camera>> listed_;  // by node, as last listed
  std::set<std::string> reported_;                             // diagnostics already given
};

ZUL_REGISTER_BACKEND(V4l2Backend, "v4l2");

}  // namespace

std::unique_ptr<Backend> makeV4l2Backend(std::shared_ptr<V4l2System> system,
                                         V4l2StreamSettings settings) {
  return std::unique_ptr<Backend>(new (std::nothrow) V4l2Backend(std::move(system), settings));
}

std::u16string v4l2DevicePath(const std::string& node, const std::string& busInfo) {
  std::string path = node;
  if (!busInfo.empty()) path += "#" + busInfo;
  return utf8ToUtf16Lossy(path);
}

}  // namespace zul::platform
