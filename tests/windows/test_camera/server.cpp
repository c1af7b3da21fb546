// The test camera's COM server: the class factory, the DLL's COM entries, its registration as
// capture devices of DirectShow's video input category, and the entries that tests read.
#include <cwchar>
#include <iterator>
#include <mutex>
#include <new>
#include <windows.h>

#include <dshow.h>
#include <olectl.h>
#include <setupapi.h>
#include <strsafe.h>

#include "objects.h"
#include "test_camera.h"

namespace zul::test_camera {

HMODULE module = nullptr;
std::atomic<LONG> liveObjects{0};
std::atomic<LONG> serverLocks{0};

namespace {

std::mutex pagesMutex;
LONG pagesShown = 0;
LONG pagesGiven = 0;
wchar_t lastPageFilter[128] = {};

class ClassFactory final : public SingleInterfaceObject<IClassFactory, ClassFactory> {
 public:
  using Create = HRESULT (*)(REFIID, void**);
  explicit ClassFactory(Create create) : create_(create) {}

  // A new object of the class; no aggregation (CLASS_E_NOAGGREGATION).
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ++serverLocks;
    else
      --serverLocks;
    return S_OK;
  }

 private:
  Create create_;
};

// Where the classes' keys are, under HKEY_CLASSES_ROOT.
constexpr wchar_t kClsidKey[] = L"CLSID\\";

HRESULT win32(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// HKCR\CLSID\{clsid}: the description and the in-process server, this DLL, free-threaded too.
HRESULT registerClass(const CLSID& clsid, const wchar_t* description) {
  wchar_t guid[40];
  StringFromGUID2(clsid, guid, 40);
  wchar_t key[80];
  StringCchPrintfW(key, std::size(key), L"%ls%ls", kClsidKey, guid);
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return E_FAIL;
  const auto bytes = [](const wchar_t* text) {
    return static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
  };
  HKEY classKey;
  HRESULT hr = win32(RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr,
                                     &classKey, nullptr));
  if (FAILED(hr)) return hr;
  hr = win32(RegSetValueExW(classKey, nullptr, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(description), bytes(description)));
  HKEY server;
  if (SUCCEEDED(hr))
    hr = win32(RegCreateKeyExW(classKey, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr,
                               &server, nullptr));
  if (SUCCEEDED(hr)) {
    hr = win32(RegSetValueExW(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                              bytes(path)));
    if (SUCCEEDED(hr))
      hr = win32(RegSetValueExW(server, L"ThreadingModel", 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(L"Both"), bytes(L"Both")));
    RegCloseKey(server);
  }
  RegCloseKey(classKey);
  return hr;
}

HRESULT unregisterClass(const CLSID& clsid) {
  wchar_t guid[40];
  StringFromGUID2(clsid, guid, 40);
  wchar_t key[80];
  StringCchPrintfW(key, std::size(key), L"%ls%ls", kClsidKey, guid);
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
  return status == ERROR_FILE_NOT_FOUND ? S_OK : win32(status);
}

// One device in the video input category through the filter mapper, keyed by its friendly name;
// the device path goes into the new moniker's property bag.
HRESULT registerDevice(IFilterMapper2* mapper, const Device& device) {
  static const REGPINTYPES kVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};
  REGFILTERPINS2 pin = {};
  pin.dwFlags = REG_PINFLAG_B_OUTPUT;
  pin.cInstances = 1;
  pin.nMediaTypes = 1;
  pin.lpMediaType = &kVideo;
  pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
  REGFILTER2 filter = {};
  filter.dwVersion = 2;
  filter.dwMerit = MERIT_DO_NOT_USE;
  filter.cPins2 = 1;
  filter.rgPins2 = &pin;
  IMoniker* moniker = nullptr;
  HRESULT hr =
      mapper->RegisterFilter(kFilterClsid, device.friendlyName, &moniker,
                             &CLSID_VideoInputDeviceCategory, device.friendlyName, &filter);
  if (FAILED(hr)) return hr;
  if (device.devicePath != nullptr) {
    hr = moniker != nullptr ? S_OK : E_UNEXPECTED;
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(hr))
      hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                  reinterpret_cast<void**>(&bag));
    if (SUCCEEDED(hr)) {
      VARIANT path;
      VariantInit(&path);
      path.vt = VT_BSTR;
      path.bstrVal = SysAllocString(device.devicePath);
      hr = path.bstrVal != nullptr ? bag->Write(L"DevicePath", &path) : E_OUTOFMEMORY;
      VariantClear(&path);
      bag->Release();
    }
  }
  if (moniker != nullptr) moniker->Release();
  return hr;
}

// The imaging device setup class (Microsoft Learn, "System-Defined Device Setup Classes").
constexpr GUID kImageClass = {
    0x6bdd1fc6, 0x810f, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}};
constexpr wchar_t kNodeRoot[] = L"ZulTestCamera";
constexpr wchar_t kNodePrefix[] = L"ROOT\\ZULTESTCAMERA\\";

HRESULT lastError() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT setStringProperty(HDEVINFO set, SP_DEVINFO_DATA* node, DWORD property, const wchar_t* text,
                          bool multi) {
  // A multi-string ends with a second terminator.
  const DWORD bytes = static_cast<DWORD>((wcslen(text) + (multi ? 2 : 1)) * sizeof(wchar_t));
  wchar_t value[128] = {};
  StringCchCopyW(value, std::size(value) - 1, text);
  return SetupDiSetDeviceRegistryPropertyW(set, node, property, reinterpret_cast<BYTE*>(value),
                                           bytes)
             ? S_OK
             : lastError();
}

// Removes every device node of ours (instance ids ROOT\ZULTESTCAMERA\...).
HRESULT removeDeviceNodes() {
  HDEVINFO set = SetupDiGetClassDevsW(&kImageClass, nullptr, nullptr, 0);
  if (set == INVALID_HANDLE_VALUE) return lastError();
  HRESULT hr = S_OK;
  SP_DEVINFO_DATA node = {};
  node.cbSize = sizeof(node);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &node); ++i) {
    wchar_t id[200] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &node, id, std::size(id), nullptr)) continue;
    if (_wcsnicmp(id, kNodePrefix, wcslen(kNodePrefix)) != 0) continue;
    if (!SetupDiRemoveDevice(set, &node)) hr = lastError();
  }
  SetupDiDestroyDeviceInfoList(set);
  return hr;
}

// A root-enumerated device node of the imaging class with the camera's friendly name and
// manufacturer.
HRESULT addDeviceNode(const Device& device) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kImageClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return lastError();
  SP_DEVINFO_DATA node = {};
  node.cbSize = sizeof(node);
  HRESULT hr = SetupDiCreateDeviceInfoW(set, kNodeRoot, &kImageClass, device.friendlyName, nullptr,
                                        DICD_GENERATE_ID, &node)
                   ? S_OK
                   : lastError();
  if (SUCCEEDED(hr))
    hr = setStringProperty(set, &node, SPDRP_HARDWAREID, L"ROOT\\ZulTestCamera", true);
  if (SUCCEEDED(hr))
    hr = SetupDiRegisterDeviceInfo(set, &node, 0, nullptr, nullptr, nullptr) ? S_OK : lastError();
  if (SUCCEEDED(hr))
    hr = setStringProperty(set, &node, SPDRP_FRIENDLYNAME, device.friendlyName, false);
  if (SUCCEEDED(hr)) hr = setStringProperty(set, &node, SPDRP_MFG, device.manufacturer, false);
  SetupDiDestroyDeviceInfoList(set);
  return hr;
}

HRESULT withMapper(HRESULT (*work)(IFilterMapper2*)) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    hr = work(mapper);
    mapper->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

}  // namespace

LPWSTR taskString(const wchar_t* text) {
  const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) memcpy(copy, text, bytes);
  return copy;
}

void notePageGiven() {
  std::lock_guard<std::mutex> lock(pagesMutex);
  ++pagesGiven;
}

void notePageShown(const wchar_t* filterName) {
  std::lock_guard<std::mutex> lock(pagesMutex);
  ++pagesShown;
  StringCchCopyW(lastPageFilter, std::size(lastPageFilter), filterName);
}

}  // namespace zul::test_camera

using namespace zul::test_camera;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID);
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ClassFactory::Create create = nullptr;
  if (IsEqualCLSID(clsid, kFilterClsid)) create = createFilter;
  if (IsEqualCLSID(clsid, kPageClsid)) create = createPropertyPage;
  if (create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory(create);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}

// The two classes, every device of kDevices in the video input category, and the device nodes of
// the cameras with a device path. What was registered before is written again.
HRESULT STDAPICALLTYPE DllRegisterServer() {
  HRESULT hr = registerClass(kFilterClsid, L"Zul Test Camera");
  if (SUCCEEDED(hr)) hr = registerClass(kPageClsid, L"Zul Test Camera Property Page");
  if (FAILED(hr)) return SELFREG_E_CLASS;
  hr = removeDeviceNodes();
  for (const Device& device : kDevices)
    if (SUCCEEDED(hr) && device.devicePath != nullptr) hr = addDeviceNode(device);
  if (FAILED(hr)) return hr;
  return withMapper([](IFilterMapper2* mapper) {
    for (const Device& device : kDevices) {
      const HRESULT registered = registerDevice(mapper, device);
      if (FAILED(registered)) return registered;
    }
    return S_OK;
  });
}

// Removes the devices, their nodes and the classes; what is not registered is passed over.
HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const HRESULT nodes = removeDeviceNodes();
  HRESULT hr = withMapper([](IFilterMapper2* mapper) {
    for (const Device& device : kDevices) {
      const HRESULT removed = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory,
                                                       device.friendlyName, kFilterClsid);
      if (FAILED(removed) && removed != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return removed;
    }
    return S_OK;
  });
  const HRESULT filterClass = unregisterClass(kFilterClsid);
  const HRESULT pageClass = unregisterClass(kPageClsid);
  if (FAILED(hr)) return hr;
  if (FAILED(nodes)) return nodes;
  return FAILED(filterClass) || FAILED(pageClass) ? SELFREG_E_CLASS : S_OK;
}

LONG TestCameraLiveObjects() { return liveObjects; }

LONG TestCameraPagesGiven() {
  std::lock_guard<std::mutex> lock(pagesMutex);
  return pagesGiven;
}

LONG TestCameraPagesShown(WCHAR* name, UINT capacity) {
  std::lock_guard<std::mutex> lock(pagesMutex);
  if (name != nullptr && capacity > 0) {
    StringCchCopyW(name, capacity, lastPageFilter);
  }
  return pagesShown;
}

}  // extern "C"
