// Kernel services: critical sections, interlocked counters, the thread's last error, module
// loading.
#pragma once

#include <zulplatform/thread_annotations.h>
#include <zulplatform/types.h>

// ---- Critical sections (recursive: the owning thread may enter again)
// ----------------------------

// Annotated as a lock, so that clang's -Wthread-safety checks members marked
// ZUL_GUARDED_BY(section) and every Enter has its Leave; the analysis does not model re-entry.
struct ZUL_CAPABILITY("mutex") CRITICAL_SECTION {
  alignas(8) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) ZUL_ACQUIRE(*lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
    ZUL_TRY_ACQUIRE(TRUE, *lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) ZUL_RELEASE(*lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- Interlocked operations (sequentially consistent)
// --------------------------------------------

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

// ---- Last error (per thread)
// ---------------------------------------------------------------------

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---- Shared libraries
// ----------------------------------------------------------------------------

using FARPROC = INT_PTR (*)();

// Module loading over the system's dynamic loader; each function is documented where it is
// implemented (platform/kernel/modules.cpp).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// ---- Code pages
// -----------------------------------------------------------------------------------

// Only UTF-8 is converted; each function is documented where it is implemented
// (platform/kernel/code_pages.cpp).
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar);

// ---- Time
// ----------------------------------------------------------------------------------------

inline constexpr DWORD INFINITE = 0xFFFFFFFF;

void Sleep(DWORD dwMilliseconds);
ULONGLONG GetTickCount64();
