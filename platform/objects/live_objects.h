// Accounting of live platform objects, read by PlatformLiveObjects().
#pragma once

#include <atomic>

#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

namespace live_detail {
extern std::atomic<ULONG> gLiveObjects;
}  // namespace live_detail

// Inline: a frame's sample and buffer count themselves on every use.
inline void liveObjectCreated() {
  live_detail::gLiveObjects.fetch_add(1, std::memory_order_relaxed);
}
inline void liveObjectDestroyed() {
  live_detail::gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

// A member that counts its owner as a live platform object for as long as it exists, except while
// a recycler keeps it for reuse (suspend() .. resume()): a kept object is nobody's.
class LiveObjectToken {
 public:
  LiveObjectToken() { liveObjectCreated(); }
  LiveObjectToken(const LiveObjectToken&) { liveObjectCreated(); }
  LiveObjectToken& operator=(const LiveObjectToken&) { return *this; }
  ~LiveObjectToken() {
    if (counted_) liveObjectDestroyed();
  }

  void suspend() {
    if (counted_) liveObjectDestroyed();
    counted_ = false;
  }
  void resume() {
    if (!counted_) liveObjectCreated();
    counted_ = true;
  }

 private:
  bool counted_ = true;
};

}  // namespace zul::platform
