// The media framework's video capture devices, listed as a host lists them.
#include "mf_devices.h"

#include <zulplatform/com_ptr.h>

#include "text.h"

namespace zulcam {

namespace {

std::optional<std::u16string> readString(IMFActivate* device, const GUID& key) {
  WCHAR* text = nullptr;
  UINT32 length = 0;
  if (FAILED(device->GetAllocatedString(key, &text, &length)) || !text) return std::nullopt;
  std::u16string value(boundedView(text, length));
  CoTaskMemFree(text);
  return value;
}

}  // namespace

MfDeviceList::~MfDeviceList() {
  for (UINT32 i = 0; i < count_; ++i)
    if (devices_[i]) devices_[i]->Release();
  CoTaskMemFree(devices_);
}

HRESULT MfDeviceList::enumerate() {
  ComPtr<IMFAttributes> attributes;
  HRESULT hr = MFCreateAttributes(attributes.put(), 1);
  if (FAILED(hr)) return hr;
  hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                           MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  if (FAILED(hr)) return hr;
  return MFEnumDeviceSources(attributes.get(), &devices_, &count_);
}

std::optional<std::u16string> MfDeviceList::friendlyName(UINT32 index) const {
  return readString(devices_[index], MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME);
}

std::optional<std::u16string> MfDeviceList::symbolicLink(UINT32 index) const {
  return readString(devices_[index], MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK);
}

std::optional<UINT32> MfDeviceList::find(const std::u16string& name) const {
  for (UINT32 i = 0; i < count_; ++i) {
    auto candidate = friendlyName(i);
    if (candidate && sameName(*candidate, name)) return i;
  }
  return std::nullopt;
}

}  // namespace zulcam
