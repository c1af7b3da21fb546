// Counts live platform objects.
#include "objects/live_objects.h"

#include <atomic>

#include <zulplatform/platform.h>

namespace zul::platform {
namespace {
std::atomic<ULONG> gLiveObjects{0};
}  // namespace

void liveObjectCreated() { gLiveObjects.fetch_add(1, std::memory_order_relaxed); }
void liveObjectDestroyed() { gLiveObjects.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace zul::platform

extern "C" ULONG PlatformLiveObjects(void) {
  return zul::platform::gLiveObjects.load(std::memory_order_relaxed);
}
