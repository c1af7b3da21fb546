// The V4L2 back end: the machine's /dev/video capture nodes as cameras of the device model.
#pragma once

#include <memory>
#include <string>

#include "devices/backend.h"
#include "devices/v4l2/v4l2_stream.h"
#include "devices/v4l2/v4l2_system.h"

namespace zul::platform {

// Where the back end looks; tests point a fake system at the same paths.
inline constexpr const char* kDevDirectory = "/dev";
inline constexpr const char* kSysfsVideoDirectory = "/sys/class/video4linux";

// A back end over `system`. The system back end registered with the device model is this over
// realV4l2System().
std::unique_ptr<Backend> makeV4l2Backend(std::shared_ptr<V4l2System> system,
                                         V4l2StreamSettings settings = {});

// The device path (and symbolic link) of a node: the node path, then "#" and the driver's bus
// info when it has one ("/dev/video0#usb-0000:00:14.0-1").
std::u16string v4l2DevicePath(const std::string& node, const std::string& busInfo);

}  // namespace zul::platform
