// zulcam list: every camera the platform's enumerators list, with its identity.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "commands.h"
#include "errors.h"
#include "readings.h"
#include "text.h"

namespace zulcam {

namespace {

int runList(const Context& context) {
  MediaFrameworkScope mf;
  if (FAILED(mf.status())) return reportFailure("MFStartup", mf.status());
  std::vector<CameraEntry> cameras;
  const HRESULT listed = enumerateCameras(&cameras);
  if (FAILED(listed) && cameras.empty()) return reportFailure("listing the cameras", listed);

  ComPtr<ICameraDs> ds;
  HRESULT hr = CreateCameraDsInstance(ds.put());
  if (FAILED(hr)) return reportFailure("CreateCameraDsInstance", hr);
  ComPtr<ICameraMf> mfCamera;
  hr = CreateCameraMfInstance(mfCamera.put());
  if (FAILED(hr)) return reportFailure("CreateCameraMfInstance", hr);

  if (cameras.empty() && !context.options.json) {
    if (!context.options.quiet)
      std::fprintf(context.out,
                   "No camera. (--machine virtual lists the built-in virtual camera; "
                   "ZULCAM_PLATFORM_DEBUG=1 tells why a V4L2 node was left out.)\n");
    return kExitOk;
  }
  Json json = Json::array();
  for (size_t i = 0; i < cameras.size(); ++i) {
    const CameraEntry& entry = cameras[i];
    const CameraIdentity identity = readIdentity(ds.get(), mfCamera.get(), entry);
    if (context.options.json) {
      json.push_back(identityJson(entry, identity));
      continue;
    }
    std::string listedIn;
    for (const auto& name : identity.listedIn) listedIn += (listedIn.empty() ? "" : ", ") + name;
    Table table;
    table.addRow({"device path:", entry.devicePath ? shown(*entry.devicePath)
                                  : FAILED(identity.dsHr)
                                      ? "unreadable: " + describeHresult(identity.dsHr)
                                      : std::string("none")});
    table.addRow({"symbolic link:", entry.symbolicLink ? shown(*entry.symbolicLink) : "none"});
    table.addRow(
        {"manufacturer:", identity.manufacturer ? printable(*identity.manufacturer) : "unknown"});
    table.addRow({"listed in:", listedIn});
    table.addRow(
        {"system camera:",
         std::string("DirectShow ") + (identity.inDs ? "yes" : "no") + ", Media Foundation " +
             (SUCCEEDED(identity.mfHr) ? (identity.inMf ? "yes" : "no")
                                       : "unknown (" + describeHresult(identity.mfHr) + ")")});
    if (i > 0) std::fputc('\n', context.out);
    std::fprintf(context.out, "%zu: %s\n", entry.number, shown(entry.name).c_str());
    std::fputs(table.render("  ").c_str(), context.out);
  }
  if (context.options.json)
    std::fprintf(context.out, "%s\n", dumpJson(Json{{"cameras", json}}).c_str());
  if (FAILED(listed))
    return reportFailure("listing the cameras (the list may be incomplete)", listed);
  return kExitOk;
}

class ListCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    command.footer("Example:\n  zulcam --machine virtual list");
  }
  int run(const Context& context) override { return runList(context); }
};

}  // namespace

std::unique_ptr<Command> makeListCommand() { return std::make_unique<ListCommand>(); }

}  // namespace zulcam
