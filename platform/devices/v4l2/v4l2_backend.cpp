// V4L2 enumeration: capture nodes in number order, their identity, controls and formats.
#include "devices/v4l2/v4l2_backend.h"

#include <algorithm>
#include <cstring>
#include <new>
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
  // left out, and the diagnostic channel says why. S_OK (also with no camera); E_OUTOFMEMORY.
  HRESULT enumerate(MachineContents* contents, std::string* error) override {
    try {
      MachineContents found;
      std::vector<std::pair<unsigned, std::string>> nodes;
      for (const std::string& name : system_->listDirectory(kDevDirectory))
        if (auto number = videoNumber(name)) nodes.emplace_back(*number, name);
      std::sort(nodes.begin(), nodes.end());
      for (const auto& [number, name] : nodes) {
        if (CameraRef camera = probe(name)) found.cameras.push_back(std::move(camera));
      }
      *contents = std::move(found);
      return S_OK;
    } catch (const std::bad_alloc&) {
      *error = "V4L2 cameras: out of memory";
      return E_OUTOFMEMORY;
    }
  }

  // Every device the kernel adds or removes (a USB camera plugged in or out) raises its uevent
  // sequence number.
  std::string changeStamp() override {
    return system_->readFile("/sys/kernel/uevent_seqnum").value_or(std::string());
  }

 private:
  CameraRef probe(const std::string& name) {
    V4l2CameraDescription description;
    description.node = std::string(kDevDirectory) + "/" + name;
    const char* node = description.node.c_str();
    const int opened = system_->open(description.node);
    if (opened < 0) {
      diagnostic(kSource, "%s: cannot be opened: %s; left out", node, std::strerror(-opened));
      return nullptr;
    }
    UniqueFd fd(system_, opened);
    v4l2_capability capability{};
    if (const int result = system_->ioctl(fd.get(), VIDIOC_QUERYCAP, &capability); result != 0) {
      diagnostic(kSource, "%s: VIDIOC_QUERYCAP fails: %s; left out", node, std::strerror(-result));
      return nullptr;
    }
    const UINT32 caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                            ? capability.device_caps
                            : capability.capabilities;
    constexpr UINT32 kNeeded = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    if ((caps & kNeeded) != kNeeded) {
      diagnostic(kSource,
                 "%s: not a capture node that streams (capabilities 0x%08X lack%s%s); left out",
                 node, caps, (caps & V4L2_CAP_VIDEO_CAPTURE) ? "" : " VIDEO_CAPTURE",
                 (caps & V4L2_CAP_STREAMING) ? "" : " STREAMING");
      return nullptr;
    }

    CameraIdentity& identity = description.identity;
    identity.friendlyName = utf8ToUtf16Lossy(fixedString(capability.card, sizeof capability.card));
    if (identity.friendlyName.empty()) identity.friendlyName = utf8ToUtf16Lossy(name);
    identity.devicePath = v4l2DevicePath(
        description.node, fixedString(capability.bus_info, sizeof capability.bus_info));
    identity.symbolicLink = *identity.devicePath;
    // The node's parent device is the USB interface; the USB device above it names its maker.
    if (auto maker = attributeLine(system_->readFile(std::string(kSysfsVideoDirectory) + "/" +
                                                     name + "/device/../manufacturer")))
      identity.manufacturer = utf8ToUtf16Lossy(*maker);
    identity.listedIn = kListedEverywhere;

    probeControls(*system_, fd.get(), &description);
    enumerateFormats(*system_, fd.get(), description.node, &description.formats,
                     &description.requests);
    if (description.formats.empty())
      diagnostic(kSource, "%s: no format with a media subtype; listed, but it cannot stream", node);
    return CameraRef(new (std::nothrow) V4l2Camera(system_, std::move(description), settings_));
  }

  std::shared_ptr<V4l2System> system_;
  V4l2StreamSettings settings_;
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
