// Critical sections: a recursive pthread mutex kept in the section's opaque storage.
#include <cstring>
#include <new>

#include <pthread.h>

#include <zulplatform/kernel.h>

#include "objects/live_objects.h"

namespace {

// What the opaque storage holds. The marker tells an initialised section from a deleted or
// never-initialised one, so that deleting twice does not destroy the mutex or the count twice.
struct Section {
  pthread_mutex_t mutex;
  std::uint64_t marker;
};
constexpr std::uint64_t kLiveMarker = 0x5A554C4353454354ull;  // "ZULCSECT"

static_assert(sizeof(Section) <= sizeof(CRITICAL_SECTION), "the mutex fits the opaque storage");
static_assert(alignof(Section) <= alignof(CRITICAL_SECTION), "and its alignment");

Section* sectionOf(LPCRITICAL_SECTION cs) { return reinterpret_cast<Section*>(cs->opaque); }

}  // namespace

// Initialises a recursive critical section; counted as a live platform object until deleted.
// Null is ignored. Context: any thread, before the section is shared.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

// As InitializeCriticalSection (the spin count is ignored). Returns FALSE with
// ERROR_INVALID_PARAMETER for a null section, or with ERROR_NOT_ENOUGH_MEMORY when the mutex cannot
// be created.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD) {
  if (lpCriticalSection == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(lpCriticalSection, 0, sizeof *lpCriticalSection);
  auto* section = new (lpCriticalSection->opaque) Section;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int error = pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  section->marker = kLiveMarker;
  zul::platform::liveObjectCreated();
  return TRUE;
}

// The three bodies below are the lock primitives the analysis takes on trust.

// Waits for and takes ownership; the owning thread may enter again (each entry needs one leave).
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) ZUL_NO_THREAD_SAFETY_ANALYSIS {
  if (lpCriticalSection == nullptr) return;
  pthread_mutex_lock(&sectionOf(lpCriticalSection)->mutex);
}

// Takes ownership when free or already owned by the caller: TRUE; FALSE when another thread owns
// it.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) ZUL_NO_THREAD_SAFETY_ANALYSIS {
  if (lpCriticalSection == nullptr) return FALSE;
  return pthread_mutex_trylock(&sectionOf(lpCriticalSection)->mutex) == 0 ? TRUE : FALSE;
}

// Undoes one entry of the owning thread.
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) ZUL_NO_THREAD_SAFETY_ANALYSIS {
  if (lpCriticalSection == nullptr) return;
  pthread_mutex_unlock(&sectionOf(lpCriticalSection)->mutex);
}

// Releases the section's resources; a section not initialised (or already deleted) is ignored.
// Context: no thread may own or wait for the section.
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection == nullptr) return;
  Section* section = sectionOf(lpCriticalSection);
  if (section->marker != kLiveMarker) return;
  section->marker = 0;
  pthread_mutex_destroy(&section->mutex);
  zul::platform::liveObjectDestroyed();
}
