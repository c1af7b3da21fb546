// Event tracing: provider registration, event writing, and in-process trace sessions.
#pragma once

#include <zulplatform/types.h>

using REGHANDLE = ULONGLONG;
using PREGHANDLE = REGHANDLE*;
using TRACEHANDLE = ULONGLONG;
using PTRACEHANDLE = TRACEHANDLE*;
using LPCGUID = const GUID*;

struct EVENT_DESCRIPTOR {
  USHORT Id;
  UCHAR Version;
  UCHAR Channel;
  UCHAR Level;
  UCHAR Opcode;
  USHORT Task;
  ULONGLONG Keyword;
};
using PCEVENT_DESCRIPTOR = const EVENT_DESCRIPTOR*;
static_assert(sizeof(EVENT_DESCRIPTOR) == 16, "published layout");

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wnested-anon-types"
#endif
struct EVENT_DATA_DESCRIPTOR {
  ULONGLONG Ptr;  // the item's address, widened to 64 bits
  ULONG Size;     // in bytes
  union {
    ULONG Reserved;
    __extension__ struct {  // anonymous, as published
      UCHAR Type;
      UCHAR Reserved1;
      USHORT Reserved2;
    };
  };
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
using PEVENT_DATA_DESCRIPTOR = EVENT_DATA_DESCRIPTOR*;
static_assert(sizeof(EVENT_DATA_DESCRIPTOR) == 16, "published layout");

inline void EventDataDescCreate(PEVENT_DATA_DESCRIPTOR eventDataDescriptor, const void* dataPtr,
                                ULONG dataSize) {
  eventDataDescriptor->Ptr = static_cast<ULONGLONG>(reinterpret_cast<ULONG_PTR>(dataPtr));
  eventDataDescriptor->Size = dataSize;
  eventDataDescriptor->Reserved = 0;
}

struct EVENT_FILTER_DESCRIPTOR {
  ULONGLONG Ptr;
  ULONG Size;
  ULONG Type;
};
using PEVENT_FILTER_DESCRIPTOR = EVENT_FILTER_DESCRIPTOR*;

inline constexpr ULONG EVENT_CONTROL_CODE_DISABLE_PROVIDER = 0;
inline constexpr ULONG EVENT_CONTROL_CODE_ENABLE_PROVIDER = 1;
inline constexpr ULONG EVENT_CONTROL_CODE_CAPTURE_STATE = 2;

inline constexpr UCHAR TRACE_LEVEL_NONE = 0;
inline constexpr UCHAR TRACE_LEVEL_CRITICAL = 1;
inline constexpr UCHAR TRACE_LEVEL_ERROR = 2;
inline constexpr UCHAR TRACE_LEVEL_WARNING = 3;
inline constexpr UCHAR TRACE_LEVEL_INFORMATION = 4;
inline constexpr UCHAR TRACE_LEVEL_VERBOSE = 5;

using PENABLECALLBACK = void(NTAPI*)(LPCGUID SourceId, ULONG IsEnabled, UCHAR Level,
                                     ULONGLONG MatchAnyKeyword, ULONGLONG MatchAllKeyword,
                                     PEVENT_FILTER_DESCRIPTOR FilterData, PVOID CallbackContext);

// Registers a provider. When sessions already enable it, the enable callback runs before this
// returns. Win32 status.
ULONG EventRegister(LPCGUID ProviderId, PENABLECALLBACK EnableCallback, PVOID CallbackContext,
                    PREGHANDLE RegHandle);
ULONG EventUnregister(REGHANDLE RegHandle);
// Delivers the event to every session of the provider whose level and keywords it passes,
// synchronously on this thread.
ULONG EventWrite(REGHANDLE RegHandle, PCEVENT_DESCRIPTOR EventDescriptor, ULONG UserDataCount,
                 PEVENT_DATA_DESCRIPTOR UserData);

// ---- In-process trace sessions
// -------------------------------------------------------------------

// Receives each event of the session, on the writing thread; may run on several threads at once.
typedef void (*TRACE_EVENT_SINK)(void* context, const EVENT_DESCRIPTOR* descriptor,
                                 ULONG userDataCount, const EVENT_DATA_DESCRIPTOR* userData);

// Starts a session that enables `provider` with the level and keywords given (control code 1),
// whether the provider registers before or after. Win32 status.
ULONG StartTraceSession(const GUID* provider, UCHAR level, ULONGLONG matchAnyKeyword,
                        ULONGLONG matchAllKeyword, TRACE_EVENT_SINK sink, void* context,
                        TRACEHANDLE* session);
// Stops a session; stopping the provider's last session disables it (control code 0).
ULONG StopTraceSession(TRACEHANDLE session);
