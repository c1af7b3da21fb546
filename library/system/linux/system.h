// The services the library calls, on Linux: the platform layer's headers, which give them under
// their published names. The Windows form of this header (../windows/system.h) includes the SDK's.
// Everything the two targets need differently at compile time is in these two headers.
#pragma once

#include <zulcamera/zulcamera.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>
#include <zulplatform/etw.h>
#include <zulplatform/kernel.h>
#include <zulplatform/mf.h>
#include <zulplatform/mf_capture.h>
#include <zulplatform/setupapi.h>
#include <zulplatform/strings.h>
#include <zulplatform/types.h>

// Marks one of the library's five exported functions; everything else is hidden (the version
// script lists the same five).
#define ZUL_EXPORT extern "C" __attribute__((visibility("default")))
