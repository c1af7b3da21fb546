// Whether the process has started the media framework (MFStartup not yet undone by MFShutdown).
#pragma once

#include "internal.h"

namespace zul::platform {

// True between a successful MFStartup and its matching MFShutdown. Capture calls made while it
// is false fail with MF_E_PLATFORM_NOT_INITIALIZED.
bool mediaFoundationStarted();

}  // namespace zul::platform
