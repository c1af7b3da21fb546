// The platform's diagnostic channel: why a back end left something out (a node it could not open,
// a format with no subtype). Off by default; ZULCAM_PLATFORM_DEBUG=1 prints each message to
// stderr as "zulplatform: <source>: <message>".
#pragma once

#include <string_view>

#include "internal.h"

namespace zul::platform {

// Whether the channel is on. Read once from ZULCAM_PLATFORM_DEBUG ("1", "yes" or "on").
// Thread-safe.
bool diagnosticsEnabled();

// Prints one message when the channel is on; costs one test when it is off. printf-style.
// Thread-safe: each message is one write.
void diagnostic(std::string_view source, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Sends messages to `sink` instead of stderr (nullptr: back to stderr) and turns the channel on
// or off, for tests.
using DiagnosticSink = void (*)(std::string_view source, std::string_view message);
void setDiagnosticsForTesting(bool enabled, DiagnosticSink sink);

}  // namespace zul::platform
