// The services the library calls, on Windows: the SDK's headers (mingw-w64's). The Linux form of
// this header (../linux/system.h) includes the platform layer's stand-ins instead. Everything the
// two targets need differently at compile time is in these two headers.
#pragma once

#include <dshow.h>
#include <evntprov.h>
#include <evntrace.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <ole2.h>
#include <olectl.h>
#include <setupapi.h>
#include <shlwapi.h>
#include <strsafe.h>
#include <wchar.h>
#include <windows.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

// The five exports are named by the module-definition file (libzulcamera.def); nothing else of
// the DLL is exported.
#define ZUL_EXPORT extern "C"

// The SDK's critical sections carry no lock annotations; clang's analysis runs on the Linux build.
#define ZUL_GUARDED_BY(x)
#define ZUL_REQUIRES(...)

// The camera-control flash property set (Microsoft Learn, "PROPSETID_VIDCAP_CAMERACONTROL_FLASH";
// ksmedia.h of the Windows 10 SDK), which mingw-w64's ksmedia.h does not declare.
inline constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL_FLASH = {
    0x785E8F49, 0x63A2, 0x4144, {0xAB, 0x70, 0xFF, 0xB2, 0x78, 0xFA, 0x26, 0xCE}};
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_PROPERTY_ID = 0;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_OFF = 0;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_ON = 1;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_AUTO = 2;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_FLAGS_AUTO = 0x1;
inline constexpr ULONG KSPROPERTY_CAMERACONTROL_FLASH_FLAGS_MANUAL = 0x2;
struct KSPROPERTY_CAMERACONTROL_FLASH_S {
  ULONG Flash;
  ULONG Capabilities;
};
