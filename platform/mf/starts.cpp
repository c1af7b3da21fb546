// The process-wide count of media framework starts.
#include "mf/starts.h"

#include <zulplatform/mf.h>

#include "memory/pages.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

Mutex gStartsMutex;
ULONG gStarts ZUL_GUARDED_BY(gStartsMutex) = 0;

}  // namespace

bool mediaFoundationStarted() {
  MutexLock lock(gStartsMutex);
  return gStarts > 0;
}

void countStart() {
  MutexLock lock(gStartsMutex);
  // Kept for the process: a capture's descriptors are then its devices' alone.
  if (++gStarts == 1) openPageMap();
}

HRESULT countShutdown(bool* last) {
  MutexLock lock(gStartsMutex);
  if (gStarts == 0) return MF_E_PLATFORM_NOT_INITIALIZED;
  *last = --gStarts == 0;
  return S_OK;
}

}  // namespace zul::platform
