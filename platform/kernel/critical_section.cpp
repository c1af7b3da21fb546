// Critical sections: a recursive ticket lock kept in the section's opaque storage.
//
// Threads enter in the order they asked: a thread that leaves and at once enters again queues
// behind the threads already waiting, so a thread that enters in a loop (a delivery after each
// frame) cannot keep out one that waits to stop it.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include <zulplatform/kernel.h>

#include "objects/live_objects.h"

namespace {

// What the opaque storage holds. The marker tells an initialised section from a deleted or
// never-initialised one, so that deleting twice does not undo the count twice.
struct Section {
  std::atomic<std::uint32_t> next{0};     // the ticket the next thread to ask takes
  std::atomic<std::uint32_t> serving{0};  // the ticket that may own the section
  std::atomic<const void*> owner{nullptr};
  std::uint32_t recursion = 0;  // the owner's entries; touched by the owner only
  std::uint64_t marker = 0;
};
constexpr std::uint64_t kLiveMarker = 0x5A554C4353454354ull;  // "ZULCSECT"

static_assert(sizeof(Section) <= sizeof(CRITICAL_SECTION), "the lock fits the opaque storage");
static_assert(alignof(Section) <= alignof(CRITICAL_SECTION), "and its alignment");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::is_trivially_destructible_v<Section>);

Section* sectionOf(LPCRITICAL_SECTION cs) { return reinterpret_cast<Section*>(cs->opaque); }

// The owner's identity: the thread pointer, distinct for each live thread and read without a
// call (a thread_local in a shared library is looked up by one).
const void* currentThread() { return __builtin_thread_pointer(); }

}  // namespace

// Initialises a recursive critical section; counted as a live platform object until deleted.
// Null is ignored. Context: any thread, before the section is shared.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

// As InitializeCriticalSection (the spin count is ignored). Returns FALSE with
// ERROR_INVALID_PARAMETER for a null section.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD) {
  if (lpCriticalSection == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(lpCriticalSection, 0, sizeof *lpCriticalSection);
  auto* section = new (lpCriticalSection->opaque) Section;
  section->marker = kLiveMarker;
  zul::platform::liveObjectCreated();
  return TRUE;
}

// The three bodies below are the lock primitives the analysis takes on trust.

// Waits for and takes ownership, after every thread that was already waiting; the owning thread
// may enter again (each entry needs one leave).
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) ZUL_NO_THREAD_SAFETY_ANALYSIS {
  if (lpCriticalSection == nullptr) return;
  Section* section = sectionOf(lpCriticalSection);
  const void* self = currentThread();
  if (section->owner.load(std::memory_order_relaxed) == self) {
    ++section->recursion;
    return;
  }
  const std::uint32_t ticket = section->next.fetch_add(1);
  for (std::uint32_t now = section->serving.load(); now != ticket; now = section->serving.load())
    section->serving.wait(now);
  section->owner.store(self, std::memory_order_relaxed);
  section->recursion = 1;
}

// Takes ownership when free (no thread owns it or waits for it) or already owned by the caller:
// TRUE; FALSE otherwise.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) ZUL_NO_THREAD_SAFETY_ANALYSIS {
  if (lpCriticalSection == nullptr) return FALSE;
  Section* section = sectionOf(lpCriticalSection);
  const void* self = currentThread();
  if (section->owner.load(std::memory_order_relaxed) == self) {
    ++section->recursion;
    return TRUE;
  }
  std::uint32_t free = section->serving.load();
  if (!section->next.compare_exchange_strong(free, free + 1)) return FALSE;
  section->owner.store(self, std::memory_order_relaxed);
  section->recursion = 1;
  return TRUE;
}

// Undoes one entry of the owning thread; the last hands the section to the longest waiter.
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) ZUL_NO_THREAD_SAFETY_ANALYSIS {
  if (lpCriticalSection == nullptr) return;
  Section* section = sectionOf(lpCriticalSection);
  if (--section->recursion != 0) return;
  section->owner.store(nullptr, std::memory_order_relaxed);
  const std::uint32_t serving = section->serving.fetch_add(1) + 1;
  // Sequentially consistent with the waiter's ticket: a waiter that took its ticket before this
  // load is woken; one after it finds its turn without waiting.
  if (section->next.load() != serving) section->serving.notify_all();
}

// Releases the section's resources; a section not initialised (or already deleted) is ignored.
// Context: no thread may own or wait for the section.
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection == nullptr) return;
  Section* section = sectionOf(lpCriticalSection);
  if (section->marker != kLiveMarker) return;
  section->marker = 0;  // the section stays in its storage (trivially destructible) as deleted
  zul::platform::liveObjectDestroyed();
}
