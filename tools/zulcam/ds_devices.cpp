// The DirectShow video input category, listed as a host lists it: the system device enumerator,
// its monikers and their property bags.
#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>

#include "cameras.h"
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

}  // namespace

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
