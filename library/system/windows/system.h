// The services the library calls, on Windows: the SDK's headers (mingw-w64's), with the camera
// flash property set they lack (zulplatform/camera_flash.h). The Linux form of this header
// (../linux/system.h) includes the platform layer's stand-ins instead. Everything the two targets
// need differently at compile time is in these two headers.
#pragma once

#include <windows.h>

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

#include <zulcamera/zulcamera.h>

#include <zulplatform/camera_flash.h>
#include <zulplatform/com_ptr.h>

// The five exports are named by the module-definition file (libzulcamera.def); nothing else of
// the DLL is exported.
#define ZUL_EXPORT extern "C"

// The SDK's critical sections carry no lock annotations; clang's analysis runs on the Linux build.
#define ZUL_GUARDED_BY(x)
#define ZUL_REQUIRES(...)
