// The video capture device enumeration.
#include "camera_mf/capture_devices.h"

#include <new>
#include <utility>

namespace zul {

HRESULT CaptureDeviceList::enumerate(Step* failed) {
  Step step = Step::kCreateAttributes;
  HRESULT hr = MFCreateAttributes(attributes_.put(), 1);
  if (SUCCEEDED(hr)) {
    step = Step::kSetSourceType;
    hr = attributes_->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                              MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  }
  if (SUCCEEDED(hr)) {
    step = Step::kEnumerate;
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    hr = MFEnumDeviceSources(attributes_.get(), &array, &count);
    // The list takes each device's reference over; the array itself is freed here.
    if (SUCCEEDED(hr) && count > 0) {
      devices_.reset(new (std::nothrow) ComPtr<IMFActivate>[count]);
      for (UINT32 i = 0; i < count; ++i) {
        auto device = ComPtr<IMFActivate>::attach(array[i]);
        if (devices_) devices_[i] = std::move(device);
      }
      if (devices_) {
        count_ = count;
      } else {
        hr = E_OUTOFMEMORY;
      }
    }
    CoTaskMemFree(array);
  }
  if (FAILED(hr) && failed != nullptr) *failed = step;
  return hr;
}

// The length is not wanted, but the published contract requires somewhere to put it: a null
// length pointer may be refused.
HRESULT CaptureDeviceList::friendlyName(UINT32 index, WCHAR** name) const {
  UINT32 length = 0;
  return devices_[index]->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, name, &length);
}

bool CaptureDeviceList::sameName(const WCHAR* a, const WCHAR* b) { return _wcsicmp(a, b) == 0; }

}  // namespace zul
