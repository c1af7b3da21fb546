// The device search over the system device enumerator's video input category.
#include "camera_ds/device_search.h"

namespace zul {

namespace {
constexpr DWORD kInProcess = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
}  // namespace

DeviceSearch::~DeviceSearch() { releaseProperties(); }

DeviceSearch::Opened DeviceSearch::open() {
  status_ = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, kInProcess, IID_ICreateDevEnum,
                             devEnum_.putVoid());
  if (FAILED(status_)) return Opened::kFailed;
  status_ = devEnum_->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, classEnum_.put(), 0);
  if (FAILED(status_)) return Opened::kFailed;
  return classEnum_ ? Opened::kList : Opened::kEmpty;
}

bool DeviceSearch::find(const WCHAR* friendlyName) {
  classEnum_->Reset();
  ComPtr<IMoniker> moniker;
  while ((status_ = classEnum_->Next(1, moniker.put(), nullptr)) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()))) continue;
    VariantInit(&name_);
    VariantInit(&path_);
    const HRESULT nameRead = bag->Read(ZULCAMERA_TEXT("FriendlyName"), &name_, nullptr);
    const HRESULT pathRead = bag->Read(ZULCAMERA_TEXT("DevicePath"), &path_, nullptr);
    const bool counts = SUCCEEDED(nameRead) && SUCCEEDED(pathRead) && name_.vt == VT_BSTR &&
                        name_.bstrVal != nullptr && path_.vt == VT_BSTR && path_.bstrVal != nullptr;
    if (counts && _wcsicmp(name_.bstrVal, friendlyName) == 0) {
      moniker_ = std::move(moniker);
      bag_ = std::move(bag);
      return true;
    }
    VariantClear(&name_);
    VariantClear(&path_);
  }
  return false;
}

void DeviceSearch::releaseProperties() {
  VariantClear(&name_);
  VariantClear(&path_);
  bag_ = nullptr;
}

}  // namespace zul
