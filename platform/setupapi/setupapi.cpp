// The device-property database: device information sets over the machine's present devices (the
// device model's further devices first, then its cameras that the database lists) and their
// friendly-name and manufacturer properties, with SetupAPI's last-error protocol.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <zulplatform/kernel.h>
#include <zulplatform/setupapi.h>

#include "devices/device_model.h"
#include "faults/faults.h"
#include "objects/live_objects.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

struct DeviceEntry {
  std::u16string friendlyName;
  std::optional<std::u16string> manufacturer;
  GUID classGuid = GUID_NULL;  // unknown for the further devices
};

// A snapshot of the present devices, taken when the set is made.
struct DeviceInfoSet {
  std::vector<DeviceEntry> devices;
  LiveObjectToken liveToken;
};

// The sets that handles may name: a handle is checked against them before it is used.
struct LiveSets {
  Mutex mutex;
  std::unordered_set<DeviceInfoSet*> sets ZUL_GUARDED_BY(mutex);
};
LiveSets& liveSets() {
  static LiveSets live;
  return live;
}

// The set behind the handle, or null when it is not a live set.
DeviceInfoSet* liveSet(LiveSets& live, HDEVINFO handle) ZUL_REQUIRES(live.mutex) {
  auto* set = static_cast<DeviceInfoSet*>(handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !live.sets.contains(set))
    return nullptr;
  return set;
}

// The Win32 error that a fault's HRESULT stands for.
DWORD errorOfFault(HRESULT hr) {
  if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u)
    return static_cast<DWORD>(HRESULT_CODE(hr));
  return static_cast<DWORD>(hr);
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Runs f with the set behind the handle while the set cannot be destroyed; ERROR_INVALID_HANDLE
// for a handle that is not a live set.
template <class F>
BOOL withSet(HDEVINFO handle, F f) {
  LiveSets& live = liveSets();
  MutexLock lock(live.mutex);
  DeviceInfoSet* set = liveSet(live, handle);
  if (set == nullptr) return fail(ERROR_INVALID_HANDLE);
  return f(*set);
}

// The element's device, or null: DevInst is the 1-based index that SetupDiEnumDeviceInfo gave.
const DeviceEntry* deviceOf(const DeviceInfoSet& set, const SP_DEVINFO_DATA& data) {
  if (data.DevInst == 0 || data.DevInst > set.devices.size()) return nullptr;
  if (data.Reserved != reinterpret_cast<ULONG_PTR>(&set)) return nullptr;
  return &set.devices[data.DevInst - 1];
}

}  // namespace
}  // namespace zul::platform

using zul::platform::DeviceEntry;
using zul::platform::DeviceInfoSet;
using zul::platform::fail;

// Fault point "SetupDiGetClassDevsW". A new device information set of the present devices (every
// device of this machine is present, so DIGCF_PRESENT changes nothing): with DIGCF_ALLCLASSES all
// of them, otherwise those of the setup class *ClassGuid (cameras are GUID_DEVCLASS_CAMERA). A
// named enumerator matches none of the devices, which carry no enumerator. Order: the machine's
// further devices, then its cameras listed in the database, in listing order. On failure the
// result is INVALID_HANDLE_VALUE with the last error:
//   ERROR_INVALID_FLAGS       DIGCF_DEVICEINTERFACE (device interfaces are not listed) or unknown
//                             flags
//   ERROR_INVALID_PARAMETER   no class GUID without DIGCF_ALLCLASSES
//   ERROR_NOT_ENOUGH_MEMORY
// Release the set with SetupDiDestroyDeviceInfoList. Any thread.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags) {
  using namespace zul::platform;
  if (const HRESULT fault = injectedFault("SetupDiGetClassDevsW"); FAILED(fault)) {
    SetLastError(errorOfFault(fault));
    return INVALID_HANDLE_VALUE;
  }
  constexpr DWORD kKnownFlags =
      DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;
  if ((Flags & ~kKnownFlags) != 0 || (Flags & DIGCF_DEVICEINTERFACE) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  const bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
  if (ClassGuid == nullptr && !allClasses) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* set = new (std::nothrow) DeviceInfoSet();
  if (set == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  try {
    auto wanted = [&](const GUID& cls) {
      return Enumerator == nullptr && (allClasses || IsEqualGUID(cls, *ClassGuid));
    };
    DeviceModel& model = DeviceModel::instance();
    for (OtherDevice& device : model.otherDevices())
      if (wanted(GUID_NULL))
        set->devices.push_back({std::move(device.friendlyName), std::move(device.manufacturer)});
    for (const CameraRef& camera : model.cameras()) {
      const CameraIdentity& identity = camera->identity();
      if ((identity.listedIn & kListedInSetupApi) && wanted(GUID_DEVCLASS_CAMERA))
        set->devices.push_back(
            {identity.friendlyName, identity.manufacturer, GUID_DEVCLASS_CAMERA});
    }
    LiveSets& live = liveSets();
    MutexLock lock(live.mutex);
    live.sets.insert(set);
  } catch (const std::bad_alloc&) {
    delete set;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return set;
}

// Fault point "SetupDiEnumDeviceInfo". Fills *DeviceInfoData (whose cbSize the caller set) for the
// device at MemberIndex. FALSE with the last error:
//   ERROR_NO_MORE_ITEMS        MemberIndex is past the last device
//   ERROR_INVALID_HANDLE       not a live device information set
//   ERROR_INVALID_PARAMETER    DeviceInfoData null
//   ERROR_INVALID_USER_BUFFER  cbSize is not sizeof(SP_DEVINFO_DATA)
// Any thread.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                           PSP_DEVINFO_DATA DeviceInfoData) {
  using namespace zul::platform;
  if (const HRESULT fault = injectedFault("SetupDiEnumDeviceInfo"); FAILED(fault))
    return fail(errorOfFault(fault));
  return withSet(DeviceInfoSet, [&](::DeviceInfoSet& set) {
    if (DeviceInfoData == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (MemberIndex >= set.devices.size()) return fail(ERROR_NO_MORE_ITEMS);
    DeviceInfoData->ClassGuid = set.devices[MemberIndex].classGuid;
    DeviceInfoData->DevInst = MemberIndex + 1;
    DeviceInfoData->Reserved = reinterpret_cast<ULONG_PTR>(&set);
    return TRUE;
  });
}

// Fault point "SetupDiGetDeviceRegistryPropertyW" (by the device's friendly name). Reads
// SPDRP_FRIENDLYNAME (also SPDRP_DEVICEDESC) or SPDRP_MFG as REG_SZ: *PropertyRegDataType receives
// REG_SZ and *RequiredSize the bytes the value needs with its terminating null (both optional),
// and PropertyBuffer the value when PropertyBufferSize is large enough. FALSE with the last error:
//   ERROR_INSUFFICIENT_BUFFER  the buffer is smaller than *RequiredSize (also a size query with no
//                              buffer and size 0); nothing is written to the buffer
//   ERROR_INVALID_DATA         the device does not have the property (a manufacturer that cannot
//                              be read, any other property code)
//   ERROR_INVALID_HANDLE       not a live device information set
//   ERROR_INVALID_PARAMETER    DeviceInfoData null, or not an element of this set
//   ERROR_INVALID_USER_BUFFER  cbSize wrong, or PropertyBuffer null with a non-zero size
// Any thread.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, PDWORD PropertyRegDataType,
                                       PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  using namespace zul::platform;
  return withSet(DeviceInfoSet, [&](::DeviceInfoSet& set) {
    if (DeviceInfoData == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    const DeviceEntry* device = deviceOf(set, *DeviceInfoData);
    if (device == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (const HRESULT fault =
            injectedFault("SetupDiGetDeviceRegistryPropertyW", device->friendlyName.c_str());
        FAILED(fault))
      return fail(errorOfFault(fault));
    if (PropertyBuffer == nullptr && PropertyBufferSize != 0)
      return fail(ERROR_INVALID_USER_BUFFER);
    const std::u16string* value = nullptr;
    if (Property == SPDRP_FRIENDLYNAME || Property == SPDRP_DEVICEDESC) {
      value = &device->friendlyName;
    } else if (Property == SPDRP_MFG && device->manufacturer) {
      value = &*device->manufacturer;
    }
    if (value == nullptr) return fail(ERROR_INVALID_DATA);
    const DWORD required = static_cast<DWORD>((value->size() + 1) * sizeof(WCHAR));
    if (PropertyRegDataType != nullptr) *PropertyRegDataType = REG_SZ;
    if (RequiredSize != nullptr) *RequiredSize = required;
    if (PropertyBufferSize < required) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(PropertyBuffer, value->c_str(), required);
    return TRUE;
  });
}

// Destroys the set; the handle is invalid afterwards. FALSE with ERROR_INVALID_HANDLE for a handle
// that is not a live set. Any thread.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  using namespace zul::platform;
  ::DeviceInfoSet* doomed = nullptr;
  {
    LiveSets& live = liveSets();
    MutexLock lock(live.mutex);
    doomed = liveSet(live, DeviceInfoSet);
    if (doomed == nullptr) return fail(ERROR_INVALID_HANDLE);
    live.sets.erase(doomed);
  }
  delete doomed;
  return TRUE;
}
