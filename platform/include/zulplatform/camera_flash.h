// The camera-control flash property set of kernel streaming (published in the Windows driver
// documentation, "KSPROPERTY_CAMERACONTROL_FLASH"; ksmedia.h of Microsoft's SDK), which
// mingw-w64's SDK headers lack. The stand-ins' dshow.h includes it, and the library's Windows
// build takes it from here over the SDK's types: it names nothing but GUID and ULONG.
#pragma once

#if !defined(_WIN32)
#include <zulplatform/types.h>
#endif

inline constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL_FLASH = {
    0x785E8F49, 0x63A2, 0x4144, {0xAB, 0x70, 0xFF, 0xB2, 0x78, 0xFA, 0x26, 0xCE}};
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_PROPERTY_ID = 0;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_OFF = 0;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_ON = 1;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_AUTO = 2;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_FLAGS_AUTO = 0x1;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_FLAGS_MANUAL = 0x2;

// The data of the flash property (8 bytes).
struct KSPROPERTY_CAMERACONTROL_FLASH_S {
  ULONG Flash;
  ULONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_CAMERACONTROL_FLASH_S) == 8, "published layout");
