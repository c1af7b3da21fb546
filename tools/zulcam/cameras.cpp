// Cameras as a host finds them: the platform's device enumerators, choosing one, unknown names.
#include "cameras.h"

#include <cstdio>

#include <zulplatform/mf_capture.h>

#include "errors.h"
#include "mf_devices.h"
#include "text.h"

namespace zulcam {

namespace {

// A V4L2 node given as /dev/videoN matches the path "/dev/videoN#bus-info" it starts.
bool pathMatches(const std::u16string& candidate, const std::u16string& wanted) {
  if (sameName(candidate, wanted)) return true;
  return candidate.size() > wanted.size() && candidate[wanted.size()] == u'#' &&
         sameName(std::u16string_view(candidate).substr(0, wanted.size()), wanted);
}

HRESULT addMediaFoundationCameras(std::vector<CameraEntry>* cameras) {
  MfDeviceList devices;
  const HRESULT hr = devices.enumerate();
  if (FAILED(hr)) return hr;
  for (UINT32 i = 0; i < devices.count(); ++i) {
    auto name = devices.friendlyName(i);
    if (!name) continue;
    const auto link = devices.symbolicLink(i);
    CameraEntry* entry = nullptr;
    if (link) {
      for (auto& candidate : *cameras)
        if (!candidate.inMediaFoundation && candidate.devicePath &&
            sameName(*candidate.devicePath, *link) && sameName(candidate.name, *name)) {
          entry = &candidate;
          break;
        }
    }
    if (!entry) {
      // A camera whose paths differ is another camera, whatever its name.
      for (auto& candidate : *cameras)
        if (!candidate.inMediaFoundation && sameName(candidate.name, *name) &&
            (!link || !candidate.devicePath)) {
          entry = &candidate;
          break;
        }
    }
    if (!entry) {
      cameras->push_back(CameraEntry{});
      cameras->back().name = *name;
      entry = &cameras->back();
    }
    entry->inMediaFoundation = true;
    entry->symbolicLink = link;
    entry->mfIndex = i;
    entry->mfDevice = ComPtr<IMFActivate>(devices.at(i));
  }
  return S_OK;
}

// Marks, per listing, the first camera of each name: the one the library's by-name calls reach.
void markFirstOfName(std::vector<CameraEntry>* cameras) {
  for (size_t i = 0; i < cameras->size(); ++i) {
    CameraEntry& entry = (*cameras)[i];
    entry.firstOfNameInDirectShow = entry.inDirectShow;
    entry.firstOfNameInMediaFoundation = entry.inMediaFoundation;
    for (size_t j = 0; j < cameras->size(); ++j) {
      const CameraEntry& other = (*cameras)[j];
      if (j == i || !sameName(other.name, entry.name)) continue;
      if (j < i && other.inDirectShow) entry.firstOfNameInDirectShow = false;
      if (other.inMediaFoundation && entry.mfIndex && *other.mfIndex < *entry.mfIndex)
        entry.firstOfNameInMediaFoundation = false;
    }
  }
}

std::string cameraNames(const std::vector<CameraEntry>& cameras) {
  std::string text;
  for (size_t i = 0; i < cameras.size(); ++i)
    text += (i ? ", " : " ") + inQuotes(toUtf8(cameras[i].name));
  return text;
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
  markFirstOfName(cameras);
  for (size_t i = 0; i < cameras->size(); ++i) (*cameras)[i].number = i + 1;
  return result;
}

std::string CameraChoice::label() const {
  if (number) return "camera " + std::to_string(number);
  if (!path.empty()) return "the camera at " + path;
  return inQuotes(name);
}

int resolveCamera(const CameraChoice& choice, CameraEntry* entry) {
  std::vector<CameraEntry> cameras;
  const HRESULT hr = enumerateCameras(&cameras);
  if (choice.number) {
    if (choice.number <= cameras.size()) {
      *entry = cameras[choice.number - 1];
      return kExitOk;
    }
    std::string line = "there is no camera " + std::to_string(choice.number);
    line += cameras.empty()
                ? "; there is no camera"
                : "; cameras 1 to " + std::to_string(cameras.size()) + ":" + cameraNames(cameras);
    if (FAILED(hr)) line += " (listing failed: " + describeHresult(hr) + ")";
    return reportError(line);
  }
  if (!choice.path.empty()) {
    const std::u16string wanted = toUtf16(choice.path);
    for (const auto& candidate : cameras) {
      if ((candidate.devicePath && pathMatches(*candidate.devicePath, wanted)) ||
          (candidate.symbolicLink && pathMatches(*candidate.symbolicLink, wanted))) {
        *entry = candidate;
        return kExitOk;
      }
    }
    std::string line = "no camera has the device path " + inQuotes(choice.path);
    line += cameras.empty() ? "; there is no camera" : "; `zulcam list` shows the paths";
    return reportError(line);
  }
  const std::u16string wanted = toUtf16(choice.name);
  for (const auto& candidate : cameras) {
    if (sameName(candidate.name, wanted)) {
      *entry = candidate;
      return kExitOk;
    }
  }
  return reportUnknownCamera(choice.name);
}

int reportUnknownCamera(const std::string& name, const std::string& note) {
  MediaFrameworkScope mf;
  std::vector<CameraEntry> cameras;
  const HRESULT hr = enumerateCameras(&cameras);
  std::string line = "no camera named " + inQuotes(name);
  if (!note.empty()) line += " (" + note + ")";
  if (cameras.empty()) {
    line += "; there is no camera (--machine virtual lists the built-in virtual camera)";
  } else {
    line += "; cameras:" + cameraNames(cameras);
  }
  if (FAILED(hr)) line += " (listing failed: " + describeHresult(hr) + ")";
  return reportError(line);
}

int bindCameraDs(const CameraEntry& entry, ComPtr<ICameraDs>* camera) {
  const std::string name = toUtf8(entry.name);
  if (!entry.inDirectShow)
    return reportError(inQuotes(name) +
                       " is listed by the media framework only; ICameraDs needs the DirectShow "
                       "listing");
  if (!entry.firstOfNameInDirectShow)
    return reportError("ICameraDs finds cameras by name and reaches only the first camera named " +
                       inQuotes(name) + ", not this one");
  HRESULT hr = CreateCameraDsInstance(camera->put());
  if (FAILED(hr)) return reportFailure("CreateCameraDsInstance", hr);
  hr = (*camera)->Initialize(entry.name.c_str());
  if (SUCCEEDED(hr)) return kExitOk;
  *camera = nullptr;
  return reportFailure("ICameraDs::Initialize(" + inQuotes(name) + ")", hr);
}

int bindCameraDs(const CameraChoice& choice, ComPtr<ICameraDs>* camera) {
  CameraEntry entry;
  {
    MediaFrameworkScope mf;
    if (int status = resolveCamera(choice, &entry); status != kExitOk) return status;
  }
  return bindCameraDs(entry, camera);
}

}  // namespace zulcam
