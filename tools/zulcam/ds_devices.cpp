// The DirectShow video input category, listed as a host lists it: the system device enumerator,
// its monikers and their property bags.
#include <algorithm>
#include <cstdlib>
#include <new>

#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>

#include "cameras.h"
#include "controls.h"
#include "formats.h"
#include "formats/pixel_formats.h"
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

// The capture filter of the DirectShow camera `entry` (the listing has the DirectShow cameras
// first, in the enumerator's order); on failure *what names the call.
HRESULT bindFilter(const CameraEntry& entry, ComPtr<IBaseFilter>* filter, std::string* what) {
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
    hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter->putVoid());
    if (FAILED(hr)) *what = "IMoniker::BindToObject";
    return hr;
  }
}

// A frame interval in 100-ns units as the rate it stands for: N/1 or N/1001 where one of them
// gives the interval to the unit, else 10^7/interval.
void rateOfInterval(REFERENCE_TIME interval, NativeFormatInfo* info) {
  if (interval <= 0) return;
  for (const LONGLONG denominator : {1LL, 1001LL}) {
    const LONGLONG numerator = (10'000'000LL * denominator + interval / 2) / interval;
    // Within a unit: the interval was rounded one way or the other.
    if (numerator > 0 &&
        std::abs((10'000'000LL * denominator + numerator / 2) / numerator - interval) <= 1) {
      info->fpsNumerator = static_cast<UINT32>(numerator);
      info->fpsDenominator = static_cast<UINT32>(denominator);
      return;
    }
  }
  info->fpsNumerator = 10'000'000u;
  info->fpsDenominator = static_cast<UINT32>(std::min<LONGLONG>(interval, 0xFFFFFFFFLL));
}

// The media framework's subtype of a DirectShow one (they differ for RGB formats).
GUID mediaSubtypeOf(const GUID& directShow) {
  for (const auto& row : zul::platform::pixelFormats())
    if (IsEqualGUID(row.directShowSubtype(), directShow)) return row.subtype;
  return directShow;
}

}  // namespace

HRESULT setControlMode(const CameraEntry& entry, const ControlOps& control, bool automatic,
                       LONG* previousFlags, std::string* what) {
  ComPtr<IBaseFilter> filter;
  if (const HRESULT hr = bindFilter(entry, &filter, what); FAILED(hr)) return hr;
  return control.onCameraControl
             ? switchMode<IAMCameraControl>(filter.get(), IID_IAMCameraControl, control.property,
                                            automatic, previousFlags, what, "IAMCameraControl")
             : switchMode<IAMVideoProcAmp>(filter.get(), IID_IAMVideoProcAmp, control.property,
                                           automatic, previousFlags, what, "IAMVideoProcAmp");
}

HRESULT readStreamCapsFormats(const CameraEntry& entry, std::vector<NativeFormatInfo>* formats,
                              std::string* what) {
  formats->clear();
  ComPtr<IBaseFilter> filter;
  HRESULT hr = bindFilter(entry, &filter, what);
  if (FAILED(hr)) return hr;
  ComPtr<ICaptureGraphBuilder2> builder;
  hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                        IID_ICaptureGraphBuilder2, builder.putVoid());
  if (FAILED(hr)) return *what = "CoCreateInstance(CaptureGraphBuilder2)", hr;
  ComPtr<IAMStreamConfig> config;
  hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, filter.get(), IID_IAMStreamConfig,
                              config.putVoid());
  if (FAILED(hr)) return *what = "ICaptureGraphBuilder2::FindInterface(IAMStreamConfig)", hr;
  int count = 0, size = 0;
  hr = config->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr)) return *what = "IAMStreamConfig::GetNumberOfCapabilities", hr;
  if (size != static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)))
    return *what = "IAMStreamConfig::GetNumberOfCapabilities (record size)", E_UNEXPECTED;
  for (int index = 0; index < count; ++index) {
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    hr = config->GetStreamCaps(index, &type, reinterpret_cast<BYTE*>(&caps));
    if (hr != S_OK) return FAILED(hr) ? (*what = "IAMStreamConfig::GetStreamCaps", hr) : S_OK;
    NativeFormatInfo info;
    info.subtype = mediaSubtypeOf(type->subtype);
    if (IsEqualGUID(type->formattype, FORMAT_VideoInfo) && type->pbFormat &&
        type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
      info.width = static_cast<UINT32>(header->bmiHeader.biWidth);
      info.height = static_cast<UINT32>(std::abs(header->bmiHeader.biHeight));
      rateOfInterval(header->AvgTimePerFrame, &info);
      LONG stride = 0;
      if (SUCCEEDED(defaultStrideOf(info.subtype, *info.width, *info.height, &stride)))
        info.stride = stride;
    }
    DeleteMediaType(type);
    try {
      formats->push_back(info);
    } catch (const std::bad_alloc&) {
      return *what = "listing the formats", E_OUTOFMEMORY;
    }
  }
  return S_OK;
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
