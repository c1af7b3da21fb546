// zulcam monitor: cameras as they arrive and leave, as the platform's listings see them (cam -m,
// gst-device-monitor-1.0 -f).
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cameras.h"
#include "commands.h"
#include "errors.h"
#include "interrupt.h"
#include "json_output.h"
#include "text.h"

namespace zulcam {

namespace {

using Clock = std::chrono::steady_clock;

// How often the listings are read: a change is shown within this and a listing's time. A V4L2
// listing opens each node once (a few ioctls); five a second cost next to nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(200);

// A camera as the monitor tells it apart: by name and device path (or symbolic link).
struct SeenCamera {
  std::string name;
  std::optional<std::string> devicePath, symbolicLink;
  std::vector<std::string> listedIn;
  std::string key() const { return name + '\n' + devicePath.value_or(symbolicLink.value_or("")); }
};

// The cameras listed now, in the listing's order.
std::vector<SeenCamera> listCameras(HRESULT* status) {
  std::vector<CameraEntry> entries;
  *status = enumerateCameras(&entries);
  const std::vector<std::u16string> setupApi = setupApiDeviceNames();
  std::vector<SeenCamera> cameras;
  for (const CameraEntry& entry : entries) {
    SeenCamera camera;
    camera.name = toUtf8(entry.name);
    if (entry.devicePath) camera.devicePath = toUtf8(*entry.devicePath);
    if (entry.symbolicLink) camera.symbolicLink = toUtf8(*entry.symbolicLink);
    if (entry.inDirectShow) camera.listedIn.push_back("DirectShow");
    if (entry.inMediaFoundation) camera.listedIn.push_back("Media Foundation");
    for (const auto& name : setupApi) {
      if (sameName(name, entry.name)) {
        camera.listedIn.push_back("SetupAPI");
        break;
      }
    }
    cameras.push_back(std::move(camera));
  }
  return cameras;
}

bool listed(const std::vector<SeenCamera>& cameras, const SeenCamera& camera) {
  for (const SeenCamera& other : cameras)
    if (other.key() == camera.key()) return true;
  return false;
}

class MonitorCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    command.add_option("--seconds", seconds_, "Stop after this long (default: at Ctrl-C)")
        ->check(CLI::Range(0.001, 31536000.0));
    command.footer(
        "Each line is one camera: present (listed at the start), arrived or left, with its name,\n"
        "device path and the listings it is in; --json prints one JSON object per line.\n"
        "\n"
        "Examples:\n"
        "  zulcam --machine virtual monitor --seconds 1\n"
        "  zulcam --machine virtual --json monitor --seconds 1");
  }
  int run(const Context& context) override;

 private:
  void print(const Context& context, const char* event, const SeenCamera& camera) const;

  double seconds_ = 0;
  Clock::time_point start_;
};

void MonitorCommand::print(const Context& context, const char* event,
                           const SeenCamera& camera) const {
  const double at = std::chrono::duration<double>(Clock::now() - start_).count();
  if (context.options.json) {
    const Json line = {
        {"event", event},
        {"time", at},
        {"camera",
         {{"name", camera.name},
          {"devicePath", camera.devicePath ? Json(*camera.devicePath) : Json()},
          {"symbolicLink", camera.symbolicLink ? Json(*camera.symbolicLink) : Json()},
          {"listedIn", camera.listedIn}}}};
    std::fprintf(context.out, "%s\n", dumpJson(line).c_str());
  } else {
    std::string listed;
    for (const auto& name : camera.listedIn) listed += (listed.empty() ? "" : ", ") + name;
    const std::string path = camera.devicePath.value_or(camera.symbolicLink.value_or("-"));
    std::fprintf(context.out, "%8.3f %-8s %s  %s  (%s)\n", at, event, inQuotes(camera.name).c_str(),
                 printable(path).c_str(), listed.c_str());
  }
  std::fflush(context.out);
}

int MonitorCommand::run(const Context& context) {
  MediaFrameworkScope mf;
  if (FAILED(mf.status())) return reportFailure("MFStartup", mf.status());
  start_ = Clock::now();
  const Wakeup wakeup;
  InterruptHandlers handlers(&wakeup);
  HRESULT status = S_OK;
  std::vector<SeenCamera> seen = listCameras(&status);
  if (FAILED(status)) return reportFailure("listing the cameras", status);
  for (const SeenCamera& camera : seen) print(context, "present", camera);
  if (seen.empty() && !context.options.json && !context.options.quiet)
    std::fprintf(context.err, "No camera yet; waiting for one (Ctrl-C ends).\n");
  const auto end = start_ + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(seconds_ > 0 ? seconds_ : 1e9));
  while (!interruptSignal() && Clock::now() < end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    wakeup.wait(std::min<std::chrono::milliseconds>(kPollInterval, left));
    if (interruptSignal()) break;
    std::vector<SeenCamera> now = listCameras(&status);
    if (FAILED(status)) continue;  // a listing that failed says nothing about the cameras
    for (const SeenCamera& camera : seen)
      if (!listed(now, camera)) print(context, "left", camera);
    for (const SeenCamera& camera : now)
      if (!listed(seen, camera)) print(context, "arrived", camera);
    seen = std::move(now);
  }
  return kExitOk;  // Ctrl-C is how a monitor ends
}

}  // namespace

std::unique_ptr<Command> makeMonitorCommand() { return std::make_unique<MonitorCommand>(); }

}  // namespace zulcam
