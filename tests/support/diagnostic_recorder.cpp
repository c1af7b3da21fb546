// The diagnostic recorder: a sink that appends to one list under a lock.
#include "support/diagnostic_recorder.h"

#include <mutex>
#include <string_view>

#include "diagnostics/diagnostics.h"

namespace zul::test {
namespace {

std::mutex gMutex;
std::vector<std::pair<std::string, std::string>> gMessages;

void record(std::string_view source, std::string_view message) {
  std::lock_guard lock(gMutex);
  gMessages.emplace_back(source, message);
}

}  // namespace

DiagnosticRecorder::DiagnosticRecorder(bool enabled) {
  clear();
  platform::setDiagnosticsForTesting(enabled, &record);
}

DiagnosticRecorder::~DiagnosticRecorder() {
  platform::setDiagnosticsForTesting(false, nullptr);
  clear();
}

std::vector<std::string> DiagnosticRecorder::messages() const {
  std::lock_guard lock(gMutex);
  std::vector<std::string> lines;
  for (const auto& [source, message] : gMessages) lines.push_back(source + ": " + message);
  return lines;
}

std::vector<std::string> DiagnosticRecorder::messagesFrom(const std::string& source) const {
  std::lock_guard lock(gMutex);
  std::vector<std::string> lines;
  for (const auto& [from, message] : gMessages)
    if (from == source) lines.push_back(message);
  return lines;
}

void DiagnosticRecorder::clear() {
  std::lock_guard lock(gMutex);
  gMessages.clear();
}

}  // namespace zul::test
