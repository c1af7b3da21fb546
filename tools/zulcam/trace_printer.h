// The trace printer of zulcam: a trace session on the library's provider whose events are decoded
// and printed as one line each, as text or as JSON objects.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <zulplatform/etw.h>

namespace zulcam {

// One decoded event of the library's provider.
struct TraceEvent {
  USHORT id = 0;
  UCHAR level = 0;
  std::string component;   // UTF-8
  std::string sourceFile;  // 8-bit, as written
  std::string function;    // 8-bit, as written
  std::string message;     // UTF-8
  enum class ValueKind { None, Text, Integer } valueKind = ValueKind::None;
  std::string text;        // the value of event 107, UTF-8
  LONG integer = 0;        // the value of events 111, 115, 117
  bool malformed = false;  // a field had a size its encoding does not allow
};

// Decodes the data items of an event: Component (UTF-16), SourceFile and Function (8-bit),
// Message (UTF-16), and a Value that is UTF-16 for event 107 and a 32-bit integer otherwise.
// Items of a wrong size or without their terminator are decoded as far as they go and mark the
// event malformed; the reader never goes past an item's size.
TraceEvent decodeTraceEvent(const EVENT_DESCRIPTOR& descriptor, ULONG count,
                            const EVENT_DATA_DESCRIPTOR* items);

enum class TraceFormat { Text, Json };

// "[115 verbose] libzulcamerads CameraDs::SetPrivacy: NewValue = 1"; flags and errors also in hex.
std::string formatTraceText(const TraceEvent& event);
// {"event":115,"level":5,"levelName":"verbose",...}: one object on one line.
std::string formatTraceJson(const TraceEvent& event);

// "verbose", "error", ... for the standard levels, the number otherwise.
std::string levelName(UCHAR level);

// What --trace=LEVEL[:KEYWORDS] asks for. LEVEL is a number 0-255 or a level name; KEYWORDS the
// match-any keyword mask (decimal or 0x hex). Empty or "5": verbose, every keyword.
struct TraceRequest {
  UCHAR level = TRACE_LEVEL_VERBOSE;
  ULONGLONG matchAnyKeyword = ~0ull;
};
std::optional<TraceRequest> parseTraceRequest(std::string_view text);

// A running trace session on the library's provider. Events are printed to `out` (when set) and
// handed to `observer` (when set), on the thread that wrote them; printing is serialised.
class TraceSession {
 public:
  using Observer = std::function<void(const TraceEvent&)>;
  TraceSession() = default;
  TraceSession(const TraceSession&) = delete;
  TraceSession& operator=(const TraceSession&) = delete;
  ~TraceSession() { stop(); }

  // Win32 status of StartTraceSession.
  ULONG start(const TraceRequest& request, TraceFormat format, FILE* out, Observer observer);
  void stop();
  bool running() const { return running_; }

 private:
  static void sink(void* context, const EVENT_DESCRIPTOR* descriptor, ULONG count,
                   const EVENT_DATA_DESCRIPTOR* items);

  TRACEHANDLE handle_ = 0;
  bool running_ = false;
  TraceFormat format_ = TraceFormat::Text;
  FILE* out_ = nullptr;
  Observer observer_;
  std::mutex mutex_;
};

}  // namespace zulcam
