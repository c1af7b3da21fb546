// TraceRecorder: an in-process trace session on the library's provider that decodes and keeps
// every event it receives, for tests that assert exactly what the library traced.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <zulplatform/etw.h>
#include <zulplatform/types.h>

namespace zul::test {

// The library's provider, {A9DE734B-2187-46A4-A298-2052D21C974A}.
inline constexpr GUID kLibraryTraceProvider = {
    0xA9DE734B, 0x2187, 0x46A4, {0xA2, 0x98, 0x20, 0x52, 0xD2, 0x1C, 0x97, 0x4A}};

// Event ids of the library's five writers.
inline constexpr USHORT kTraceMessageId = 103;
inline constexpr USHORT kTraceStringId = 107;
inline constexpr USHORT kTraceErrorId = 111;
inline constexpr USHORT kTraceValueId = 115;
inline constexpr USHORT kTraceFlagsId = 117;

// One event as delivered, decoded by the library's payload layout: component, source file,
// function, message, then a UTF-16 value (107) or a 32-bit value (111, 115, 117). String fields
// drop their terminating 0. `wellFormed` is false when an item does not fit that layout (wrong
// count, a string without its terminating 0, a value that is not 4 bytes); the raw sizes are
// always in `fieldSizes`.
struct TraceEvent {
  USHORT id = 0;
  UCHAR version = 0;
  UCHAR channel = 0;
  UCHAR level = 0;
  UCHAR opcode = 0;
  USHORT task = 0;
  ULONGLONG keyword = 0;
  std::u16string component;
  std::string sourceFile;
  std::string function;
  std::u16string message;
  std::u16string stringValue;  // event 107
  LONG intValue = 0;           // events 111, 115, 117
  std::vector<ULONG> fieldSizes;
  bool wellFormed = true;
};

std::ostream& operator<<(std::ostream& out, const TraceEvent& event);

class TraceRecorder {
 public:
  // Starts the session: by default verbose level with the library's keyword 0x2, which lets all
  // five events through. The library's provider may register before or after.
  explicit TraceRecorder(UCHAR level = TRACE_LEVEL_VERBOSE, ULONGLONG matchAnyKeyword = 0x2,
                         ULONGLONG matchAllKeyword = 0,
                         const GUID& provider = kLibraryTraceProvider);
  ~TraceRecorder();  // stops the session
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  // StartTraceSession's status; the recorder records nothing unless it is ERROR_SUCCESS.
  ULONG startStatus() const { return startStatus_; }
  // Stops the session now (later events are not recorded); returns StopTraceSession's status.
  ULONG stop();

  // Copies, safe while other threads write events.
  std::vector<TraceEvent> events() const;
  std::vector<TraceEvent> eventsOf(std::string_view function) const;
  std::vector<std::u16string> messagesOf(std::string_view function) const;
  std::vector<USHORT> ids() const;
  size_t size() const;
  void clear();

 private:
  static void sink(void* context, const EVENT_DESCRIPTOR* descriptor, ULONG count,
                   const EVENT_DATA_DESCRIPTOR* items);

  mutable std::mutex mutex_;
  std::vector<TraceEvent> events_;
  TRACEHANDLE session_ = 0;
  ULONG startStatus_ = ERROR_SUCCESS;
};

}  // namespace zul::test
