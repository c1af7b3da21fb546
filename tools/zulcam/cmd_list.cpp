// zulcam list: every camera the platform's enumerators list, with its identity.
#include <string>
#include <vector>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "commands.h"
#include "errors.h"
#include "text.h"

namespace zulcam {

namespace {

constexpr UINT32 kTextCapacity = 1024;

}  // namespace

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

  if (cameras.empty()) {
    if (!context.options.quiet) std::fprintf(context.out, "No camera.\n");
    return kExitOk;
  }
  for (size_t i = 0; i < cameras.size(); ++i) {
    const CameraEntry& entry = cameras[i];
    BOOL inDs = FALSE, inMf = FALSE;
    WCHAR path[kTextCapacity] = {};
    const HRESULT dsHr = ds->IsSystemCamera(entry.name.c_str(), &inDs, path, kTextCapacity);
    const HRESULT mfHr = mfCamera->IsSystemCamera(entry.name.c_str(), &inMf);
    WCHAR manufacturer[kTextCapacity] = {};
    const HRESULT mfgHr =
        ds->GetDeviceManufacturer(entry.name.c_str(), manufacturer, kTextCapacity);

    std::vector<std::string> listings;
    if (entry.inDirectShow) listings.push_back("DirectShow");
    if (entry.inMediaFoundation) listings.push_back("Media Foundation");
    if (SUCCEEDED(mfgHr)) listings.push_back("SetupAPI");
    std::string listedIn;
    for (const auto& name : listings) listedIn += (listedIn.empty() ? "" : ", ") + name;

    Table table;
    table.addRow({"device path:", entry.devicePath ? shown(*entry.devicePath)
                                  : FAILED(dsHr)   ? "unreadable: " + describeHresult(dsHr)
                                                   : std::string("none")});
    table.addRow({"symbolic link:", entry.symbolicLink ? shown(*entry.symbolicLink) : "none"});
    table.addRow({"manufacturer:", SUCCEEDED(mfgHr)
                                       ? shown(boundedView(manufacturer, kTextCapacity))
                                       : std::string("unknown")});
    table.addRow({"listed in:", listedIn});
    table.addRow({"system camera:",
                  std::string("DirectShow ") + (inDs ? "yes" : "no") + ", Media Foundation " +
                      (SUCCEEDED(mfHr) ? (inMf ? "yes" : "no")
                                       : "unknown (" + describeHresult(mfHr) + ")")});
    if (i > 0) std::fputc('\n', context.out);
    std::fprintf(context.out, "%zu: %s\n", i + 1, shown(entry.name).c_str());
    std::fputs(table.render("  ").c_str(), context.out);
  }
  if (FAILED(listed))
    return reportFailure("listing the cameras (the list may be incomplete)", listed);
  return kExitOk;
}

}  // namespace zulcam
