// Counts live platform objects.
#include "objects/live_objects.h"

#include <atomic>

#include <zulplatform/platform.h>

namespace zul::platform::live_detail {
std::atomic<ULONG> gLiveObjects{0};
}  // namespace zul::platform::live_detail

extern "C" ULONG PlatformLiveObjects(void) {
  return zul::platform::live_detail::gLiveObjects.load(std::memory_order_relaxed);
}
