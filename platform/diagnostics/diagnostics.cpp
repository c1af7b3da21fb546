// The diagnostic channel: an atomic on/off bit read once from the environment, and one write per
// message so that messages from several threads do not interleave.
#include "diagnostics/diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zul::platform {
namespace {

bool environmentEnabled() {
  const char* value = std::getenv("ZULCAM_PLATFORM_DEBUG");
  if (value == nullptr) return false;
  return std::strcmp(value, "1") == 0 || std::strcmp(value, "yes") == 0 ||
         std::strcmp(value, "on") == 0;
}

std::atomic<bool>& enabledFlag() {
  static std::atomic<bool> enabled{environmentEnabled()};
  return enabled;
}

std::atomic<DiagnosticSink> gSink{nullptr};

}  // namespace

bool diagnosticsEnabled() { return enabledFlag().load(std::memory_order_relaxed); }

void diagnostic(std::string_view source, const char* format, ...) {
  if (!diagnosticsEnabled()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return;
  const std::string_view message(text, std::min<size_t>(static_cast<size_t>(length),
                                                        sizeof text - 1));
  if (DiagnosticSink sink = gSink.load()) {
    sink(source, message);
    return;
  }
  std::string line = "zulplatform: ";
  line.append(source).append(": ").append(message).push_back('\n');
  // One write: a message is never split by another thread's.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void setDiagnosticsForTesting(bool enabled, DiagnosticSink sink) {
  gSink.store(sink);
  enabledFlag().store(enabled);
}

}  // namespace zul::platform
