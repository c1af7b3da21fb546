// The DirectShow video input category, listed as a host lists it: the system device enumerator,
// its monikers and their property bags.
#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>

#include "cameras.h"
#include "controls.h"
#include "text.h"

namespace zulcam {

namespace {

std::optional<std::u16string> readBagString(IPropertyBag* bag, const WCHAR* property) {
  VARIANT value;
  VariantInit(&value);
  std::optional<std::u16string> text;
  if (SUCCEEDED(bag->Read(property, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
    text = std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return text;
}

template <class Interface>
HRESULT switchMode(IBaseFilter* filter, const IID& iid, LONG property, bool automatic,
                   LONG* previousFlags, std::string* what, const char* name) {
  ComPtr<Interface> control;
  HRESULT hr = filter->QueryInterface(iid, control.putVoid());
  if (FAILED(hr)) return *what = std::string("IBaseFilter::QueryInterface(") + name + ")", hr;
  LONG value = 0;
  hr = control->Get(property, &value, previousFlags);
  if (FAILED(hr)) return *what = std::string(name) + "::Get", hr;
  hr = control->Set(property, value, automatic ? 1 : 2);  // the published Auto and Manual flags
  if (FAILED(hr)) *what = std::string(name) + "::Set";
  return hr;
}

}  // namespace

HRESULT setControlMode(const CameraEntry& entry, const ControlOps& control, bool automatic,
                       LONG* previousFlags, std::string* what) {
  *what = "ICreateDevEnum::CreateClassEnumerator";
  ComPtr<ICreateDevEnum> enumerator;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, enumerator.putVoid());
  if (FAILED(hr)) return *what = "CoCreateInstance(SystemDeviceEnum)", hr;
  ComPtr<IEnumMoniker> monikers;
  hr = enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0);
  if (hr != S_OK) return SUCCEEDED(hr) ? HRESULT_FROM_WIN32(ERROR_NOT_FOUND) : hr;
  // The DirectShow cameras come first in the listing, in the enumerator's order.
  for (size_t index = 1;; ++index) {
    ComPtr<IMoniker> moniker;
    hr = monikers->Next(1, moniker.put(), nullptr);
    if (hr != S_OK) return *what = "IEnumMoniker::Next", HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (index != entry.number) continue;
    ComPtr<IBaseFilter> filter;
    hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid());
    if (FAILED(hr)) return *what = "IMoniker::BindToObject", hr;
    return control.onCameraControl
               ? switchMode<IAMCameraControl>(filter.get(), IID_IAMCameraControl, control.property,
                                              automatic, previousFlags, what, "IAMCameraControl")
               : switchMode<IAMVideoProcAmp>(filter.get(), IID_IAMVideoProcAmp, control.property,
                                             automatic, previousFlags, what, "IAMVideoProcAmp");
  }
}

HRESULT addDirectShowCameras(std::vector<CameraEntry>* cameras) {
  ComPtr<ICreateDevEnum> enumerator;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, enumerator.putVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IEnumMoniker> monikers;
  hr = enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0);
  if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;  // S_FALSE: the category is empty
  for (;;) {
    ComPtr<IMoniker> moniker;
    hr = monikers->Next(1, moniker.put(), nullptr);
    if (hr != S_OK) break;
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()))) continue;
    auto name = readBagString(bag.get(), u"FriendlyName");
    if (!name) continue;
    cameras->push_back(CameraEntry{});
    cameras->back().name = *name;
    cameras->back().inDirectShow = true;
    cameras->back().devicePath = readBagString(bag.get(), u"DevicePath");
  }
  return SUCCEEDED(hr) ? S_OK : hr;
}

}  // namespace zulcam
