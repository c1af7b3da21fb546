// Records the platform's diagnostic channel for a test.
#pragma once

#include <string>
#include <vector>

namespace zul::test {

// While one lives, the channel is on (or, given false, off) and its messages are kept here instead
// of going to stderr; afterwards the channel is off again. One at a time.
class DiagnosticRecorder {
 public:
  explicit DiagnosticRecorder(bool enabled = true);
  ~DiagnosticRecorder();
  DiagnosticRecorder(const DiagnosticRecorder&) = delete;
  DiagnosticRecorder& operator=(const DiagnosticRecorder&) = delete;

  // Each message as "source: message", in order.
  std::vector<std::string> messages() const;
  // The messages of one source, without the source.
  std::vector<std::string> messagesFrom(const std::string& source) const;
  void clear();
};

}  // namespace zul::test
