// The video capture device enumeration that StartCapture, IsSystemCamera and MfDumpCameraInfo
// share: the listing, the walk by friendly name, and the release of everything it obtained.
#pragma once

#include <memory>

#include "base/internal.h"

namespace zul {

class CaptureDeviceList {
 public:
  // Which preparation step failed.
  enum class Step { kCreateAttributes, kSetSourceType, kEnumerate };

  CaptureDeviceList() = default;
  CaptureDeviceList(const CaptureDeviceList&) = delete;
  CaptureDeviceList& operator=(const CaptureDeviceList&) = delete;

  // Creates the store (room for 1), sets the video capture source type and lists the devices.
  // Returns the first failure and, in *failed, its step.
  HRESULT enumerate(Step* failed = nullptr);

  // Walks the devices from index 0, reading each friendly name: onName(index, name) sees every
  // name read, before it is compared with `name` whole and without regard to case. A device
  // whose read yields no string is passed over; a failing read ends the walk with its result.
  // *found receives the first equal device's index, or kNone.
  template <class OnName>
  HRESULT find(const WCHAR* name, UINT32* found, OnName onName) const;
  HRESULT find(const WCHAR* name, UINT32* found) const {
    return find(name, found, [](UINT32, const WCHAR*) {});
  }

  IMFActivate* device(UINT32 index) const { return devices_[index].get(); }

  static constexpr UINT32 kNone = 0xFFFFFFFF;

 private:
  // The friendly name of device `index` (null when it has none), to be freed with CoTaskMemFree.
  HRESULT friendlyName(UINT32 index, WCHAR** name) const;
  static bool sameName(const WCHAR* a, const WCHAR* b);

  std::unique_ptr<ComPtr<IMFActivate>[]> devices_;
  UINT32 count_ = 0;
  ComPtr<IMFAttributes> attributes_;
};

template <class OnName>
HRESULT CaptureDeviceList::find(const WCHAR* name, UINT32* found, OnName onName) const {
  *found = kNone;
  for (UINT32 index = 0; index < count_; ++index) {
    WCHAR* candidate = nullptr;
    if (const HRESULT hr = friendlyName(index, &candidate); FAILED(hr)) return hr;
    if (candidate == nullptr) continue;
    onName(index, candidate);
    const bool equal = sameName(candidate, name);
    CoTaskMemFree(candidate);
    if (equal) {
      *found = index;
      return S_OK;
    }
  }
  return S_OK;
}

}  // namespace zul
