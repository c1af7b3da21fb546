// Kernel services: critical sections, interlocked counters, the thread's last error, module loading.
#pragma once

#include <zulplatform/types.h>

// ---- Critical sections (recursive: the owning thread may enter again) ----------------------------

struct CRITICAL_SECTION {
  alignas(8) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- Interlocked operations (sequentially consistent) --------------------------------------------

inline LONG InterlockedIncrement(LONG volatile* addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* addend) {
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- Last error (per thread) ---------------------------------------------------------------------

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---- Shared libraries ----------------------------------------------------------------------------

using FARPROC = INT_PTR (*)();

// Loads a shared library by the name given, through the system's library search (never the current
// directory). A missing library gives null with the last error ERROR_MOD_NOT_FOUND. Loads are
// counted: every successful load needs one FreeLibrary.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// Null and ERROR_PROC_NOT_FOUND for a missing symbol.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// ---- Time ----------------------------------------------------------------------------------------

void Sleep(DWORD dwMilliseconds);
ULONGLONG GetTickCount64();
