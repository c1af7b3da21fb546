// The media framework's video capture devices, listed as a host lists them (MFEnumDeviceSources).
#pragma once

#include <optional>
#include <string>

#include <zulplatform/mf_capture.h>

namespace zulcam {

// Owns one enumeration's activation objects and releases them (and the array) when destroyed.
class MfDeviceList {
 public:
  MfDeviceList() = default;
  MfDeviceList(const MfDeviceList&) = delete;
  MfDeviceList& operator=(const MfDeviceList&) = delete;
  ~MfDeviceList();

  // Lists the video capture devices. The media framework must be started.
  HRESULT enumerate();
  UINT32 count() const { return count_; }
  IMFActivate* at(UINT32 index) const { return devices_[index]; }
  // The device's friendly name or symbolic link; nothing when it cannot be read.
  std::optional<std::u16string> friendlyName(UINT32 index) const;
  std::optional<std::u16string> symbolicLink(UINT32 index) const;
  // The first device whose friendly name equals `name` without regard to letter case.
  std::optional<UINT32> find(const std::u16string& name) const;

 private:
  IMFActivate** devices_ = nullptr;
  UINT32 count_ = 0;
};

}  // namespace zulcam
