// Accounting of live platform objects, read by PlatformLiveObjects().
#pragma once

#include "internal.h"

namespace zul::platform {

void liveObjectCreated();
void liveObjectDestroyed();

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
