// CameraDs::GetDeviceManufacturer over the device-property database.
#include <cstring>
#include <memory>
#include <new>

#include "camera_ds/camera_ds.h"

namespace zul {
namespace {
constexpr UINT32 kWorkChars = 260;
}  // namespace

// Reads a string property of one device into buffer (260 wide characters): asks for the size,
// reads into a buffer of that size (again while the database says it is too small), and copies
// the value when it is a string (REG_SZ, REG_EXPAND_SZ, or the first string of REG_MULTI_SZ),
// never further than the value's own bytes and at most 259 characters, always terminated. A value
// of another type leaves buffer untouched.
//   S_OK; E_POINTER for a null buffer; E_FAIL when the property cannot be read (also when the size
//   query succeeds: no property has no data); E_OUTOFMEMORY.
HRESULT CameraDs::ReadDeviceStringProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD property,
                                           WCHAR* buffer) {
  if (buffer == nullptr) return E_POINTER;
  DWORD size = 0;
  DWORD type = REG_NONE;
  if (SetupDiGetDeviceRegistryPropertyW(set, element, property, &type, nullptr, 0, &size))
    return E_FAIL;
  std::unique_ptr<BYTE[]> data;
  DWORD allocated = 0;
  bool read = false;
  while (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    data.reset();
    data.reset(new (std::nothrow) BYTE[size]);
    if (!data) return E_OUTOFMEMORY;
    allocated = size;
    if (SetupDiGetDeviceRegistryPropertyW(set, element, property, &type, data.get(), allocated,
                                          &size)) {
      read = true;
      break;
    }
  }
  if (!read) return E_FAIL;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    const size_t available = std::min(size, allocated) / sizeof(WCHAR);
    size_t length = 0;
    while (length < available && length < kWorkChars - 1) {
      WCHAR c;
      std::memcpy(&c, data.get() + length * sizeof(WCHAR), sizeof(c));
      if (c == 0) break;
      buffer[length++] = c;
    }
    buffer[length] = 0;
  }
  return S_OK;
}

// The manufacturer of the first present device, in the database's order, whose friendly name
// equals the name without regard to case and whose manufacturer can be read (matching devices
// without one are passed over), copied into the caller's buffer with the semantics of
// StringCchCopyW (capacity 0: nothing written; a longer text is cut short, still S_OK). Any device
// counts, camera or not. Needs no bound camera and changes no field.
//   S_OK; E_POINTER for a null name, or a null buffer with a non-zero capacity; E_FAIL when the
//   device list cannot be had or no device answers; E_OUTOFMEMORY.
// Caller's thread.
HRESULT CameraDs::GetDeviceManufacturer(const WCHAR* friendlyName, WCHAR* manufacturer,
                                        UINT32 capacity) {
  if (friendlyName == nullptr || (manufacturer == nullptr && capacity != 0)) return E_POINTER;
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return E_FAIL;
  // Starts empty so that a property of a non-string type is never compared as text.
  WCHAR work[kWorkChars] = {};
  HRESULT result = E_FAIL;
  SP_DEVINFO_DATA element;
  element.cbSize = sizeof(element);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &element); ++index) {
    HRESULT hr = ReadDeviceStringProperty(set, &element, SPDRP_FRIENDLYNAME, work);
    if (hr == E_OUTOFMEMORY) {
      result = hr;
      break;
    }
    if (FAILED(hr) || _wcsicmp(work, friendlyName) != 0) continue;
    hr = ReadDeviceStringProperty(set, &element, SPDRP_MFG, work);
    if (hr == E_OUTOFMEMORY) {
      result = hr;
      break;
    }
    if (FAILED(hr)) continue;
    (void)StringCchCopyW(manufacturer, capacity, work);
    result = S_OK;
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

}  // namespace zul
