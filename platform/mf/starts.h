// The process's count of media framework starts: MFStartup adds one, MFShutdown takes one away.
#pragma once

#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

// True between a successful MFStartup and its matching MFShutdown. Capture calls made while it
// is false fail with MF_E_PLATFORM_NOT_INITIALIZED.
bool mediaFoundationStarted();

// Counts one start. The first opens the page map that restoring a virtual camera's buffers reads
// (memory/pages.h), so that a capture's fds are its devices' alone. Thread-safe.
void countStart();

// Takes one start away: MF_E_PLATFORM_NOT_INITIALIZED when none is left, else S_OK, with *last
// true when it was the last. Thread-safe.
HRESULT countShutdown(bool* last);

}  // namespace zul::platform
