// The video capture device enumeration.
#include "camera_mf/capture_devices.h"

#include <zulplatform/strings.h>

namespace zul {

CaptureDeviceList::~CaptureDeviceList() {
  if (attributes_ != nullptr) attributes_->Release();
  for (UINT32 i = 0; i < count_; ++i)
    if (devices_[i] != nullptr) devices_[i]->Release();
  CoTaskMemFree(devices_);
}

HRESULT CaptureDeviceList::enumerate(Step* failed) {
  Step step = Step::kCreateAttributes;
  HRESULT hr = MFCreateAttributes(&attributes_, 1);
  if (SUCCEEDED(hr)) {
    step = Step::kSetSourceType;
    hr = attributes_->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                              MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  }
  if (SUCCEEDED(hr)) {
    step = Step::kEnumerate;
    hr = MFEnumDeviceSources(attributes_, &devices_, &count_);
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
