// The system device enumerator: the video input category lists the device model's DirectShow
// cameras as monikers, whose property bags give "FriendlyName" and "DevicePath" and which bind to
// the camera's capture filter.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>
#include <zulplatform/strings.h>

#include "com/class_registry.h"
#include "dshow/dshow_internal.h"
#include "faults/faults.h"
#include "objects/object.h"

namespace zul::platform {
namespace {

inline constexpr HRESULT STG_E_ACCESSDENIED = HResult(0x80030005);
inline constexpr DWORD MKSYS_NONE = 0;

const WCHAR* cameraName(const CameraRef& camera) { return camera->identity().friendlyName.c_str(); }

// A BSTR variant of text; E_OUTOFMEMORY.
HRESULT bstrVariant(const std::u16string& text, VARIANT* out) {
  BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (value == nullptr) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = value;
  return S_OK;
}

// The read-only property bag of one device.
class DevicePropertyBag final : public Object<IPropertyBag> {
 public:
  explicit DevicePropertyBag(CameraRef camera) : camera_(std::move(camera)) {}

  // Fault point "IPropertyBag::Read" (by camera). "FriendlyName" and, for a device that has one,
  // "DevicePath", as VT_BSTR (names compared without regard to case). pVar must be VT_EMPTY or
  // VT_BSTR on entry; the caller frees the string (VariantClear).
  //   E_POINTER      pszPropName or pVar null
  //   E_INVALIDARG   the bag has no such property (a software source has no "DevicePath")
  //   E_FAIL         pVar asks for a type the string cannot be given as
  //   E_OUTOFMEMORY
  // Any thread.
  HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) override {
    if (const HRESULT fault = injectedFault("IPropertyBag::Read", cameraName(camera_));
        FAILED(fault))
      return fault;
    if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
    const CameraIdentity& identity = camera_->identity();
    const std::u16string* value = nullptr;
    if (_wcsicmp(pszPropName, u"FriendlyName") == 0) {
      value = &identity.friendlyName;
    } else if (_wcsicmp(pszPropName, u"DevicePath") == 0 && identity.devicePath) {
      value = &*identity.devicePath;
    }
    if (value == nullptr) return E_INVALIDARG;
    if (pVar->vt != VT_EMPTY && pVar->vt != VT_BSTR) return E_FAIL;
    if (pVar->vt == VT_BSTR) VariantClear(pVar);
    return bstrVariant(*value, pVar);
  }
  // The device's properties belong to its driver: STG_E_ACCESSDENIED.
  HRESULT Write(LPCOLESTR, VARIANT*) override { return STG_E_ACCESSDENIED; }

 private:
  CameraRef camera_;
};

// One device of the video input category.
class DeviceMoniker final : public Object<IMoniker> {
 public:
  explicit DeviceMoniker(CameraRef camera) : camera_(std::move(camera)) {}

  // Fault point "IMoniker::BindToObject" (by camera). A new capture filter for the device,
  // queried for riidResult (IID_IBaseFilter, or one of the filter's control interfaces).
  // E_POINTER; E_NOINTERFACE when the filter does not offer riidResult; E_OUTOFMEMORY. The bind
  // context and left moniker are not used. Any thread that has initialised COM.
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
    if (ppvResult != nullptr) *ppvResult = nullptr;
    if (const HRESULT fault = injectedFault("IMoniker::BindToObject", cameraName(camera_));
        FAILED(fault))
      return fault;
    if (ppvResult == nullptr) return E_POINTER;
    return createCaptureFilter(camera_, riidResult, ppvResult);
  }
  // Fault point "IMoniker::BindToStorage" (by camera). The device's property bag for
  // IID_IPropertyBag (or IID_IUnknown). E_POINTER; E_NOINTERFACE for another interface;
  // E_OUTOFMEMORY.
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppvObj) override {
    if (ppvObj != nullptr) *ppvObj = nullptr;
    if (const HRESULT fault = injectedFault("IMoniker::BindToStorage", cameraName(camera_));
        FAILED(fault))
      return fault;
    if (ppvObj == nullptr) return E_POINTER;
    if (!IsEqualGUID(riid, IID_IPropertyBag) && !IsEqualGUID(riid, IID_IUnknown))
      return E_NOINTERFACE;
    auto* bag = new (std::nothrow) DevicePropertyBag(camera_);
    if (bag == nullptr) return E_OUTOFMEMORY;
    *ppvObj = static_cast<IPropertyBag*>(bag);
    return S_OK;
  }
  // "@device:pnp:" and the device path, or for a software source "@device:sw:" with the category
  // and the friendly name, in task memory. E_POINTER; E_OUTOFMEMORY.
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (ppszDisplayName == nullptr) return E_POINTER;
    *ppszDisplayName = nullptr;
    const CameraIdentity& identity = camera_->identity();
    std::u16string name;
    try {
      if (identity.devicePath) {
        name = u"@device:pnp:" + *identity.devicePath;
      } else {
        WCHAR category[39];
        StringFromGUID2(CLSID_VideoInputDeviceCategory, category, 39);
        name = u"@device:sw:" + std::u16string(category) + u"\\" + identity.friendlyName;
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
    if (text == nullptr) return E_OUTOFMEMORY;
    std::char_traits<WCHAR>::copy(text, name.c_str(), name.size() + 1);
    *ppszDisplayName = text;
    return S_OK;
  }
  // S_OK when the other moniker stands for the same device of this enumerator, else S_FALSE.
  HRESULT IsEqual(IMoniker* pmkOtherMoniker) override {
    auto* other = dynamic_cast<DeviceMoniker*>(pmkOtherMoniker);
    return other != nullptr && other->camera_ == camera_ ? S_OK : S_FALSE;
  }
  // Not a system moniker: MKSYS_NONE and S_FALSE. E_POINTER.
  HRESULT IsSystemMoniker(DWORD* pdwMksys) override {
    if (pdwMksys == nullptr) return E_POINTER;
    *pdwMksys = MKSYS_NONE;
    return S_FALSE;
  }

  // Persistence, composition and running-object operations are not offered by these monikers:
  // E_NOTIMPL.
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
  HRESULT ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  HRESULT Enum(BOOL, IEnumMoniker** ppenumMoniker) override {
    if (ppenumMoniker != nullptr) *ppenumMoniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Hash(DWORD*) override { return E_NOTIMPL; }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT Inverse(IMoniker**) override { return E_NOTIMPL; }
  HRESULT CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
    return E_NOTIMPL;
  }

 private:
  CameraRef camera_;
};

// The devices of one category, as listed when the enumerator was created.
class MonikerEnum final : public Object<IEnumMoniker> {
 public:
  MonikerEnum(std::shared_ptr<const std::vector<CameraRef>> devices, size_t position)
      : devices_(std::move(devices)), position_(position) {}

  // Fault point "IEnumMoniker::Next". Up to celt monikers (new references) in rgelt; S_FALSE when
  // fewer were left (also none: the list is exhausted). *pceltFetched receives the count.
  // E_POINTER for a null rgelt; E_INVALIDARG for a null pceltFetched with celt other than 1;
  // E_OUTOFMEMORY (nothing fetched). Not thread-safe per enumerator, as the original.
  HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    if (pceltFetched != nullptr) *pceltFetched = 0;
    if (const HRESULT fault = injectedFault("IEnumMoniker::Next"); FAILED(fault)) return fault;
    if (rgelt == nullptr) return E_POINTER;
    if (pceltFetched == nullptr && celt != 1) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < celt && position_ < devices_->size()) {
      auto* moniker = new (std::nothrow) DeviceMoniker((*devices_)[position_]);
      if (moniker == nullptr) {
        while (fetched > 0) {
          rgelt[--fetched]->Release();
          --position_;
        }
        return E_OUTOFMEMORY;
      }
      rgelt[fetched++] = moniker;
      ++position_;
    }
    if (pceltFetched != nullptr) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }
  // Passes over celt devices; S_FALSE when fewer were left.
  HRESULT Skip(ULONG celt) override {
    const size_t left = devices_->size() - position_;
    position_ += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  // Fault point "IEnumMoniker::Reset". Back to the first device. S_OK.
  HRESULT Reset() override {
    if (const HRESULT fault = injectedFault("IEnumMoniker::Reset"); FAILED(fault)) return fault;
    position_ = 0;
    return S_OK;
  }
  // A new enumerator over the same list at the same position. E_POINTER; E_OUTOFMEMORY.
  HRESULT Clone(IEnumMoniker** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    *ppenum = new (std::nothrow) MonikerEnum(devices_, position_);
    return *ppenum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<const std::vector<CameraRef>> devices_;
  size_t position_;
};

class SystemDeviceEnum final : public Object<ICreateDevEnum> {
 public:
  // Fault point "ICreateDevEnum::CreateClassEnumerator". An enumerator over the devices of the
  // category as they are now: for CLSID_VideoInputDeviceCategory the device model's cameras that
  // DirectShow lists, in listing order. dwFlags is accepted and ignored (no category here is
  // served from a cache).
  //   S_OK           *ppEnumMoniker receives the enumerator
  //   S_FALSE        the category is empty or unknown; *ppEnumMoniker is null
  //   E_POINTER      ppEnumMoniker null
  //   E_OUTOFMEMORY
  // Any thread that has initialised COM.
  HRESULT CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                DWORD) override {
    if (ppEnumMoniker != nullptr) *ppEnumMoniker = nullptr;
    if (const HRESULT fault = injectedFault("ICreateDevEnum::CreateClassEnumerator"); FAILED(fault))
      return fault;
    if (ppEnumMoniker == nullptr) return E_POINTER;
    if (!IsEqualGUID(clsidDeviceClass, CLSID_VideoInputDeviceCategory)) return S_FALSE;
    std::shared_ptr<std::vector<CameraRef>> devices;
    try {
      devices = std::make_shared<std::vector<CameraRef>>();
      for (CameraRef& camera : DeviceModel::instance().cameras())
        if (camera->identity().listedIn & kListedInDirectShow)
          devices->push_back(std::move(camera));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (devices->empty()) return S_FALSE;
    auto* enumerator = new (std::nothrow) MonikerEnum(std::move(devices), 0);
    if (enumerator == nullptr) return E_OUTOFMEMORY;
    *ppEnumMoniker = enumerator;
    return S_OK;
  }
};

HRESULT createSystemDeviceEnum(REFIID riid, void** ppv) {
  auto* object = new (std::nothrow) SystemDeviceEnum();
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

[[maybe_unused]] const bool kRegistered =
    registerClass(CLSID_SystemDeviceEnum, createSystemDeviceEnum);

}  // namespace
}  // namespace zul::platform
