// The library's trace provider: registration, the enable state that call sites test, and the five
// writers. A call site tests its event's bit first and only then prepares arguments:
//
//   if (zul::trace::VerboseEnabled()) TraceValue("libzulcamerads", "CameraDs::SetPrivacy",
//   ZULCAMERA_TEXT("NewValue"), value);
#pragma once

#include "base/internal.h"

// {A9DE734B-2187-46A4-A298-2052D21C974A}
inline constexpr GUID kZulcameraTraceProvider = {
    0xA9DE734B, 0x2187, 0x46A4, {0xA2, 0x98, 0x20, 0x52, 0xD2, 0x1C, 0x97, 0x4A}};

inline constexpr USHORT kTraceEnableClassCount = 3;
inline constexpr USHORT kTraceEnableMaskWords = ((kTraceEnableClassCount - 1) / 32) + 1;

// Enable state handed to the tracing facility as the callback context. Written only by
// TraceEnableCallback; call sites read enableMask (atomically, without a lock).
struct TraceEnableState {
  ULONGLONG matchAnyKeyword;                // from the latest enable
  ULONGLONG matchAllKeyword;                // from the latest enable
  UCHAR level;                              // from the latest enable; 0 stands for all levels
  USHORT enableBitCount;                    // number of enable classes
  ULONG enableMask[kTraceEnableMaskWords];  // bit i: enable class i is on
  ULONGLONG classKeywords[kTraceEnableClassCount];
  UCHAR classLevels[kTraceEnableClassCount];
};

extern TraceEnableState gTraceEnableState;
extern REGHANDLE gTraceRegHandle;

ULONG RegisterTraceProvider();
ULONG UnregisterTraceProvider();
void NTAPI TraceEnableCallback(LPCGUID sourceId, ULONG controlCode, UCHAR level,
                               ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                               PEVENT_FILTER_DESCRIPTOR filterData, PVOID callbackContext);

ULONG TraceMessage(const char* sourceFile, const char* function, const WCHAR* message);
ULONG TraceString(const char* sourceFile, const char* function, const WCHAR* message,
                  const WCHAR* value);
ULONG TraceError(const char* sourceFile, const char* function, const WCHAR* message, LONG value);
ULONG TraceValue(const char* sourceFile, const char* function, const WCHAR* message, LONG value);
ULONG TraceFlags(const char* sourceFile, const char* function, const WCHAR* message, LONG value);

namespace zul::trace {
inline constexpr ULONG kVerboseBit = 0x2;  // events 103, 107, 115, 117
inline constexpr ULONG kErrorBit = 0x4;    // event 111
// One relaxed load and one test: the whole cost of a disabled event.
inline bool VerboseEnabled() {
  return (__atomic_load_n(&gTraceEnableState.enableMask[0], __ATOMIC_RELAXED) & kVerboseBit) != 0;
}
inline bool ErrorEnabled() {
  return (__atomic_load_n(&gTraceEnableState.enableMask[0], __ATOMIC_RELAXED) & kErrorBit) != 0;
}
}  // namespace zul::trace
