// Cameras as a host finds them: the names the platform's device enumerators list, binding a
// CameraDs by name, and the message for a name that no camera has.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

namespace zulcam {

// One camera name, with where the enumerators listed it.
struct CameraEntry {
  std::u16string name;
  bool inDirectShow = false;       // the system device enumerator's video input category
  bool inMediaFoundation = false;  // the media framework's video capture devices
  std::optional<std::u16string> symbolicLink;  // from the media framework's device
};

// Every camera name of the DirectShow video input category and of the media framework's video
// capture devices, DirectShow's order first; names that differ only in letter case are one
// camera. The media framework must be started. On failure of an enumerator its HRESULT is
// returned with what the other one listed.
HRESULT enumerateCameras(std::vector<CameraEntry>* cameras);

// Adds the names of the DirectShow video input category (ds_devices.cpp).
HRESULT addDirectShowCameras(std::vector<CameraEntry>* cameras);

// Prints that no camera has `name` (with `note` in parentheses when given) and the names that
// exist, as one line; returns kExitFailure.
int reportUnknownCamera(const std::string& name, const std::string& note = "");

// For a name that the media framework does not list: says so when DirectShow lists it, and is
// reportUnknownCamera otherwise. Returns kExitFailure.
int reportCameraNotInMediaFoundation(const std::string& name);

// Creates a CameraDs bound to the camera `name`. On failure prints why (an unknown name lists
// the cameras) and returns kExitFailure; kExitOk with *camera set otherwise.
int bindCameraDs(const std::string& name, ComPtr<ICameraDs>* camera);

// Starts the media framework for the lifetime of the object.
class MediaFrameworkScope {
 public:
  MediaFrameworkScope();
  MediaFrameworkScope(const MediaFrameworkScope&) = delete;
  MediaFrameworkScope& operator=(const MediaFrameworkScope&) = delete;
  ~MediaFrameworkScope();
  HRESULT status() const { return status_; }

 private:
  HRESULT status_;
};

}  // namespace zulcam
