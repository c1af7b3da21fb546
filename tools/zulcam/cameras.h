// Cameras as a host finds them: the devices the platform's enumerators list, choosing one by
// name, number or device path, binding a CameraDs, and the message for a name no camera has.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

namespace zulcam {

// One camera: a DirectShow device and the media framework's device that is the same camera.
struct CameraEntry {
  size_t number = 0;  // in the listing, from 1 (as `zulcam list` shows and -c takes)
  std::u16string name;
  bool inDirectShow = false;                 // the system device enumerator's video input category
  bool inMediaFoundation = false;            // the media framework's video capture devices
  std::optional<std::u16string> devicePath;  // from the DirectShow moniker's property bag
  std::optional<std::u16string> symbolicLink;  // from the media framework's device
  std::optional<UINT32> mfIndex;               // position in the media framework's listing
  ComPtr<IMFActivate> mfDevice;                // that listing's device, to activate
  // The library finds a camera by name and takes the first of that name in each listing; these
  // say whether this camera is that first one.
  bool firstOfNameInDirectShow = false;
  bool firstOfNameInMediaFoundation = false;
};

// Every camera of the DirectShow video input category and of the media framework's video capture
// devices, DirectShow's order first. A media framework device is the DirectShow camera whose
// device path is its symbolic link, else the next DirectShow camera of its name that has no media
// framework device yet; cameras of the same name stay separate. The media framework must be
// started. On failure of an enumerator its HRESULT is returned with what the other one listed.
HRESULT enumerateCameras(std::vector<CameraEntry>* cameras);

// Adds the cameras of the DirectShow video input category (ds_devices.cpp).
HRESULT addDirectShowCameras(std::vector<CameraEntry>* cameras);

// How the command line names a camera: by friendly name (letter case does not matter), by its
// number in `zulcam list` (from 1, as cam numbers them) or by its device path or symbolic link
// (a V4L2 node such as /dev/video0 matches the path that starts with it).
struct CameraChoice {
  std::string name;
  unsigned number = 0;  // 0: not given
  std::string path;
  // What the choice reads as in messages: the name, "camera 2" or the path.
  std::string label() const;
};

// Finds the chosen camera. On failure prints why (an unknown name or path lists the cameras) and
// returns kExitFailure; kExitOk with *entry set otherwise. The media framework must be started.
int resolveCamera(const CameraChoice& choice, CameraEntry* entry);

// Prints that no camera has `name` (with `note` in parentheses when given) and the names that
// exist, as one line; returns kExitFailure.
int reportUnknownCamera(const std::string& name, const std::string& note = "");

// Creates a CameraDs bound to the camera `entry`. The library binds by name, so a camera that is
// not the first of its name in the DirectShow listing cannot be bound: that is told. On failure
// prints why and returns kExitFailure; kExitOk with *camera set otherwise.
int bindCameraDs(const CameraEntry& entry, ComPtr<ICameraDs>* camera);
// The same for the camera a command line chose.
int bindCameraDs(const CameraChoice& choice, ComPtr<ICameraDs>* camera);

// The friendly names of the device-property database's present devices, of any class
// (setupapi_devices.cpp); empty when the database cannot be read.
std::vector<std::u16string> setupApiDeviceNames();

struct ControlOps;

// Switches a control between its automatic and manual mode, keeping its value, through the
// camera's DirectShow capture filter (IAMCameraControl or IAMVideoProcAmp: ICameraDs has no call
// for the mode). *previousFlags gets the flags before; on failure *what names the call
// (ds_devices.cpp).
HRESULT setControlMode(const CameraEntry& entry, const ControlOps& control, bool automatic,
                       LONG* previousFlags, std::string* what);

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
