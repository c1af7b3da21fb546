// What MFShutdown asks of the source readers.
#pragma once

#include "internal.h"

namespace zul::platform {

// Ends every reader still alive: a read outstanding on an asynchronous reader completes with
// MF_E_SHUTDOWN and MF_SOURCE_READERF_ERROR (on its delivery thread, which then ends; a read
// waiting for its frame is served at once), a synchronous read waiting returns MF_E_SHUTDOWN, and
// later reads fail with MF_E_SHUTDOWN. Thread-safe; takes no lock of a reader while another's is
// held.
void endAllReaders();

}  // namespace zul::platform
