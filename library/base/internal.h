// Guard for headers internal to the library.
#pragma once

#ifndef ZUL_BUILDING
#error "This is an internal header of libzulcamera; hosts include <zulcamera/zulcamera.h> only."
#endif

// Marks one of the library's five exported functions; everything else is hidden.
#define ZUL_EXPORT extern "C" __attribute__((visibility("default")))

#include <zulplatform/types.h>

namespace zul {

// What the library's classes return for an operation that needs a successful Initialize (or
// SetDevice) first.
inline constexpr HRESULT kNotInitialized = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

}  // namespace zul
