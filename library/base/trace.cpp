// The trace provider: registration, the enable callback, and the five event writers.
#include "base/trace.h"

#include <cstring>

constinit TraceEnableState gTraceEnableState = {
    0, 0, 0, kTraceEnableClassCount, {0}, {0x1, 0x2, 0x2}, {5, 5, 2}};
constinit REGHANDLE gTraceRegHandle = 0;

namespace {

constexpr UCHAR kVerboseLevel = TRACE_LEVEL_VERBOSE;
constexpr UCHAR kErrorLevel = TRACE_LEVEL_ERROR;
constexpr ULONGLONG kEventKeyword = 0x2;

constexpr EVENT_DESCRIPTOR kMessageEvent = {103, 0, 0, kVerboseLevel, 0, 0, kEventKeyword};
constexpr EVENT_DESCRIPTOR kStringEvent = {107, 0, 0, kVerboseLevel, 0, 0, kEventKeyword};
constexpr EVENT_DESCRIPTOR kErrorEvent = {111, 0, 0, kErrorLevel, 0, 0, kEventKeyword};
constexpr EVENT_DESCRIPTOR kValueEvent = {115, 0, 0, kVerboseLevel, 0, 0, kEventKeyword};
constexpr EVENT_DESCRIPTOR kFlagsEvent = {117, 0, 0, kVerboseLevel, 0, 0, kEventKeyword};

constexpr WCHAR kComponent[] = ZULCAMERA_TEXT("libzulcamera");
constexpr char kNullText[] = "NULL";
constexpr WCHAR kNullWideText[] = ZULCAMERA_TEXT("NULL");

ULONG wideLength(const WCHAR* text) {
  ULONG n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void describeComponent(EVENT_DATA_DESCRIPTOR* item) {
  EventDataDescCreate(item, kComponent, sizeof(kComponent));
}

// 8-bit string with its terminating 0, or "NULL" for a null argument.
void describeText(EVENT_DATA_DESCRIPTOR* item, const char* text) {
  if (text == nullptr) {
    EventDataDescCreate(item, kNullText, sizeof(kNullText));
  } else {
    EventDataDescCreate(item, text, static_cast<ULONG>(std::strlen(text) + 1));
  }
}

// UTF-16 string with its terminating 0, or ZULCAMERA_TEXT("NULL") for a null argument.
void describeWideText(EVENT_DATA_DESCRIPTOR* item, const WCHAR* text) {
  if (text == nullptr) {
    EventDataDescCreate(item, kNullWideText, sizeof(kNullWideText));
  } else {
    EventDataDescCreate(item, text, (wideLength(text) + 1) * sizeof(WCHAR));
  }
}

// Events 111, 115 and 117: the four common fields and a 32-bit value.
ULONG writeValueEvent(const EVENT_DESCRIPTOR& descriptor, const char* sourceFile,
                      const char* function, const WCHAR* message, const LONG& value) {
  EVENT_DATA_DESCRIPTOR items[5];
  describeComponent(&items[0]);
  describeText(&items[1], sourceFile);
  describeText(&items[2], function);
  describeWideText(&items[3], message);
  EventDataDescCreate(&items[4], &value, sizeof(value));
  return EventWrite(gTraceRegHandle, &descriptor, 5, items);
}

bool classIsOn(const TraceEnableState& state, USHORT i, UCHAR level, ULONGLONG matchAny,
               ULONGLONG matchAll) {
  const bool levelHolds = state.classLevels[i] <= level || level == 0;
  const ULONGLONG keyword = state.classKeywords[i];
  const bool keywordHolds =
      keyword == 0 || ((keyword & matchAny) != 0 && (keyword & matchAll) == matchAll);
  return levelHolds && keywordHolds;
}

}  // namespace

// Registers the provider once: a second call while registered returns ERROR_SUCCESS and does
// nothing. Otherwise returns EventRegister's status; on failure the handle stays 0. Called from
// process attach only.
ULONG RegisterTraceProvider() {
  if (gTraceRegHandle != 0) return ERROR_SUCCESS;
  return EventRegister(&kZulcameraTraceProvider, TraceEnableCallback, &gTraceEnableState,
                       &gTraceRegHandle);
}

// Unregisters the provider when registered and clears the handle whatever EventUnregister
// returned; returns its status, or ERROR_SUCCESS when not registered. Called from process detach.
ULONG UnregisterTraceProvider() {
  if (gTraceRegHandle == 0) return ERROR_SUCCESS;
  const ULONG status = EventUnregister(gTraceRegHandle);
  gTraceRegHandle = 0;
  return status;
}

// Turns a session's level and keywords into the enable mask (control code 1), clears everything
// (control code 0), and ignores other codes. Runs on the tracing facility's thread, concurrently
// with call sites, which read the mask without a lock; each mask word is stored atomically.
void NTAPI TraceEnableCallback(LPCGUID /*sourceId*/, ULONG controlCode, UCHAR level,
                               ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                               PEVENT_FILTER_DESCRIPTOR /*filterData*/, PVOID callbackContext) {
  if (callbackContext == nullptr) return;
  auto& state = *static_cast<TraceEnableState*>(callbackContext);
  const USHORT words = static_cast<USHORT>(((state.enableBitCount - 1) / 32) + 1);
  if (controlCode == EVENT_CONTROL_CODE_ENABLE_PROVIDER) {
    state.level = level;
    state.matchAnyKeyword = matchAnyKeyword;
    state.matchAllKeyword = matchAllKeyword;
    for (USHORT w = 0; w < words; ++w) {
      ULONG mask = 0;
      for (USHORT bit = 0; bit < 32 && w * 32 + bit < state.enableBitCount; ++bit) {
        if (classIsOn(state, static_cast<USHORT>(w * 32 + bit), level, matchAnyKeyword,
                      matchAllKeyword))
          mask |= 1u << bit;
      }
      __atomic_store_n(&state.enableMask[w], mask, __ATOMIC_RELAXED);
    }
  } else if (controlCode == EVENT_CONTROL_CODE_DISABLE_PROVIDER) {
    state.level = 0;
    state.matchAnyKeyword = 0;
    state.matchAllKeyword = 0;
    for (USHORT w = 0; w < words; ++w) __atomic_store_n(&state.enableMask[w], 0u, __ATOMIC_RELAXED);
  }
}

// The writers build their data items on the stack (nothing is allocated), hand them to EventWrite
// and return its status. They test no enable bit: the call site has done so. Reentrant; callable
// from any thread.

// Event 103: component, source file, function, message.
ULONG TraceMessage(const char* sourceFile, const char* function, const WCHAR* message) {
  EVENT_DATA_DESCRIPTOR items[4];
  describeComponent(&items[0]);
  describeText(&items[1], sourceFile);
  describeText(&items[2], function);
  describeWideText(&items[3], message);
  return EventWrite(gTraceRegHandle, &kMessageEvent, 4, items);
}

// Event 107: the four common fields and a UTF-16 value.
ULONG TraceString(const char* sourceFile, const char* function, const WCHAR* message,
                  const WCHAR* value) {
  EVENT_DATA_DESCRIPTOR items[5];
  describeComponent(&items[0]);
  describeText(&items[1], sourceFile);
  describeText(&items[2], function);
  describeWideText(&items[3], message);
  describeWideText(&items[4], value);
  return EventWrite(gTraceRegHandle, &kStringEvent, 5, items);
}

// Event 111, at error level: a failed HRESULT.
ULONG TraceError(const char* sourceFile, const char* function, const WCHAR* message, LONG value) {
  return writeValueEvent(kErrorEvent, sourceFile, function, message, value);
}

// Event 115: a plain number.
ULONG TraceValue(const char* sourceFile, const char* function, const WCHAR* message, LONG value) {
  return writeValueEvent(kValueEvent, sourceFile, function, message, value);
}

// Event 117: a flag word or status code.
ULONG TraceFlags(const char* sourceFile, const char* function, const WCHAR* message, LONG value) {
  return writeValueEvent(kFlagsEvent, sourceFile, function, message, value);
}
