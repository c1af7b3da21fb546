// Cameras as a host finds them: the platform's device enumerators, binding by name, unknown names.
#include "cameras.h"

#include <cstdio>

#include <zulplatform/mf_capture.h>

#include "errors.h"
#include "mf_devices.h"
#include "text.h"

namespace zulcam {

namespace {

CameraEntry* findEntry(std::vector<CameraEntry>* cameras, const std::u16string& name) {
  for (auto& entry : *cameras)
    if (sameName(entry.name, name)) return &entry;
  return nullptr;
}

HRESULT addMediaFoundationCameras(std::vector<CameraEntry>* cameras) {
  MfDeviceList devices;
  const HRESULT hr = devices.enumerate();
  if (FAILED(hr)) return hr;
  for (UINT32 i = 0; i < devices.count(); ++i) {
    auto name = devices.friendlyName(i);
    if (!name) continue;
    CameraEntry* entry = findEntry(cameras, *name);
    if (!entry) {
      cameras->push_back(CameraEntry{});
      cameras->back().name = *name;
      entry = &cameras->back();
    }
    if (!entry->inMediaFoundation) entry->symbolicLink = devices.symbolicLink(i);
    entry->inMediaFoundation = true;
  }
  return S_OK;
}

}  // namespace

MediaFrameworkScope::MediaFrameworkScope() : status_(MFStartup(MF_VERSION, MFSTARTUP_FULL)) {}

MediaFrameworkScope::~MediaFrameworkScope() {
  if (SUCCEEDED(status_)) MFShutdown();
}

HRESULT enumerateCameras(std::vector<CameraEntry>* cameras) {
  cameras->clear();
  HRESULT result = addDirectShowCameras(cameras);
  const HRESULT mf = addMediaFoundationCameras(cameras);
  if (SUCCEEDED(result)) result = mf;
  return result;
}

int reportUnknownCamera(const std::string& name, const std::string& note) {
  MediaFrameworkScope mf;
  std::vector<CameraEntry> cameras;
  const HRESULT hr = enumerateCameras(&cameras);
  std::string line = "no camera named " + inQuotes(name);
  if (!note.empty()) line += " (" + note + ")";
  if (cameras.empty()) {
    line += "; there is no camera";
  } else {
    line += "; cameras:";
    for (size_t i = 0; i < cameras.size(); ++i)
      line += (i ? ", " : " ") + inQuotes(toUtf8(cameras[i].name));
  }
  if (FAILED(hr)) line += " (listing failed: " + describeHresult(hr) + ")";
  return reportError(line);
}

int reportCameraNotInMediaFoundation(const std::string& name) {
  MediaFrameworkScope mf;
  std::vector<CameraEntry> cameras;
  (void)enumerateCameras(&cameras);
  const CameraEntry* entry = findEntry(&cameras, toUtf16(name));
  if (!entry) return reportUnknownCamera(name);
  return reportError(inQuotes(name) +
                     " is listed by DirectShow only; capturing needs the media "
                     "framework's listing");
}

int bindCameraDs(const std::string& name, ComPtr<ICameraDs>* camera) {
  HRESULT hr = CreateCameraDsInstance(camera->put());
  if (FAILED(hr)) return reportFailure("CreateCameraDsInstance", hr);
  const std::u16string wide = toUtf16(name);
  hr = (*camera)->Initialize(wide.c_str());
  if (SUCCEEDED(hr)) return kExitOk;
  *camera = nullptr;

  MediaFrameworkScope mf;
  std::vector<CameraEntry> cameras;
  (void)enumerateCameras(&cameras);
  const CameraEntry* entry = findEntry(&cameras, wide);
  if (!entry) return reportUnknownCamera(name);
  return reportFailure(
      "ICameraDs::Initialize(" + inQuotes(name) + ")", hr,
      entry->inDirectShow ? "" : "the camera is listed by the media framework only");
}

}  // namespace zulcam
