// libzulcore: the maker's core library. The camera library uses one function of it.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#if defined(ZUL_BUILDING_CORE)
#define ZUL_CORE_API extern "C" __declspec(dllexport)
#else
#define ZUL_CORE_API extern "C" __declspec(dllimport)
#endif
#else
#include <zulplatform/types.h>
#if defined(ZUL_BUILDING_CORE)
#define ZUL_CORE_API extern "C" __attribute__((visibility("default")))
#else
#define ZUL_CORE_API extern "C"
#endif
#endif

// Reports a failed COM call: writes one line to standard error with the context text, the HRESULT
// as 0x%08X and what it means. Returns hr, so that a caller may pass the failure on. A null
// context is written as "(no context)". Any thread; the line is written with one call.
ZUL_CORE_API HRESULT PrintComError(HRESULT hr, const WCHAR* context);
