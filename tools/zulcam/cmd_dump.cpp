// zulcam dump: the library's camera information dump, with the lines it writes to the trace.
#include <mutex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "commands.h"
#include "errors.h"
#include "text.h"

namespace zulcam {

namespace {

constexpr char kDumpFunction[] = "CameraMf::MfDumpCameraInfo";
constexpr char kDumpedCamera[] = "Integrated Camera";

int runDump(const Context& context) {
  ComPtr<ICameraMf> camera;
  HRESULT hr = CreateCameraMfInstance(camera.put());
  if (FAILED(hr)) return reportFailure("CreateCameraMfInstance", hr);

  // The dump writes its lines only to the trace: a session of our own collects them.
  std::mutex mutex;
  std::vector<std::string> lines;
  TraceSession session;
  TraceRequest request;  // verbose, every keyword
  const ULONG status =
      session.start(request, TraceFormat::Text, nullptr, [&](const TraceEvent& event) {
        if (event.function != kDumpFunction) return;
        std::lock_guard lock(mutex);
        lines.push_back(event.message);
      });
  if (status != ERROR_SUCCESS)
    return reportFailure("StartTraceSession", HRESULT_FROM_WIN32(status));
  hr = camera->MfDumpCameraInfo(0);
  session.stop();
  if (FAILED(hr)) return reportFailure("ICameraMf::MfDumpCameraInfo", hr);

  std::lock_guard lock(mutex);
  if (lines.empty()) {
    MediaFrameworkScope mf;
    std::vector<CameraEntry> cameras;
    (void)enumerateCameras(&cameras);
    for (const auto& entry : cameras) {
      if (entry.inMediaFoundation && sameName(entry.name, toUtf16(kDumpedCamera)))
        return reportError(std::string("the dump wrote no line: the camera \"") + kDumpedCamera +
                           "\" could not be opened or has no native format in the table");
    }
    return reportUnknownCamera(kDumpedCamera,
                               "the library's dump shows the camera of that name only; zulcam "
                               "info shows any camera's formats");
  }
  if (!context.options.quiet)
    std::fprintf(context.out, "Native formats of \"%s\" (MfDumpCameraInfo):\n", kDumpedCamera);
  for (const auto& line : lines) std::fprintf(context.out, "  %s\n", line.c_str());
  return kExitOk;
}

class DumpCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    command.footer("Example:\n  zulcam --machine virtual dump");
  }
  int run(const Context& context) override { return runDump(context); }
};

}  // namespace

std::unique_ptr<Command> makeDumpCommand() { return std::make_unique<DumpCommand>(); }

}  // namespace zulcam
