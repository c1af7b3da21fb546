// Guard for headers internal to the library.
#pragma once

#ifndef ZUL_BUILDING
#error "This is an internal header of libzulcamera; hosts include <zulcamera/zulcamera.h> only."
#endif

// The target's services, the wide-literal macro and the export macro.
#include "system.h"

namespace zul {

// What the library's classes return for an operation that needs a successful Initialize (or
// SetDevice) first.
inline constexpr HRESULT kNotInitialized = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

}  // namespace zul
