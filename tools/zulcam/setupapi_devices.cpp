// The device-property database's present devices, listed as a host lists them (SetupAPI).
#include <zulplatform/setupapi.h>

#include "cameras.h"
#include "text.h"

namespace zulcam {

namespace {

// A string property of a device, through the size query and a read; nothing when it is absent.
std::optional<std::u16string> readProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD property) {
  DWORD size = 0, type = REG_NONE;
  if (SetupDiGetDeviceRegistryPropertyW(set, element, property, &type, nullptr, 0, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(WCHAR))
    return std::nullopt;
  std::u16string text(size / sizeof(WCHAR), u'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, element, property, &type,
                                         reinterpret_cast<PBYTE>(text.data()),
                                         static_cast<DWORD>(text.size() * sizeof(WCHAR)), &size) ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  return std::u16string(boundedView(text.data(), text.size()));
}

}  // namespace

std::vector<std::u16string> setupApiDeviceNames() {
  std::vector<std::u16string> names;
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA element;
  element.cbSize = sizeof(element);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &element); ++index)
    if (auto name = readProperty(set, &element, SPDRP_FRIENDLYNAME)) names.push_back(*name);
  SetupDiDestroyDeviceInfoList(set);
  return names;
}

}  // namespace zulcam
