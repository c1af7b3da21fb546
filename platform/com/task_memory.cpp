// Task memory: the allocator through which the platform hands memory to its callers.
#include <cstdlib>

#include <zulplatform/com.h>

#include "objects/live_objects.h"

// Allocates cb bytes (a zero-size request still gives a unique pointer). Null when out of memory.
// Each live allocation counts as a live platform object. Context: any thread.
LPVOID CoTaskMemAlloc(SIZE_T cb) {
  void* p = std::malloc(cb == 0 ? 1 : cb);
  if (p) zul::platform::liveObjectCreated();
  return p;
}

// Resizes a task-memory block. A null pv allocates; a cb of 0 frees pv and returns null. On
// failure null is returned and pv stays valid and unchanged. Context: any thread.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv == nullptr) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}

// Frees a block from CoTaskMemAlloc/Realloc; null is ignored. Context: any thread.
void CoTaskMemFree(LPVOID pv) {
  if (pv == nullptr) return;
  std::free(pv);
  zul::platform::liveObjectDestroyed();
}
