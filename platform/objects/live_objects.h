// Accounting of live platform objects, read by PlatformLiveObjects().
#pragma once

#include "internal.h"

namespace zul::platform {

void liveObjectCreated();
void liveObjectDestroyed();

// A member that counts its owner as a live platform object for as long as it exists.
class LiveObjectToken {
 public:
  LiveObjectToken() { liveObjectCreated(); }
  LiveObjectToken(const LiveObjectToken&) { liveObjectCreated(); }
  LiveObjectToken& operator=(const LiveObjectToken&) = default;
  ~LiveObjectToken() { liveObjectDestroyed(); }
};

}  // namespace zul::platform
