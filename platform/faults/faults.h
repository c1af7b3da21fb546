// Fault points: a machine description can make a named platform call fail with a chosen HRESULT.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <zulplatform/types.h>

#include "faults/fault_names.h"
#include "internal.h"

namespace zul::platform {

struct FaultPoint {
  std::string call;       // one of kFaultPointNames
  HRESULT hr = E_FAIL;    // what the call returns when the fault fires
  std::u16string camera;  // only calls on this camera (friendly name); empty: any
  bool hasClsid = false;  // only CoCreateInstance of this class
  GUID clsid = GUID_NULL;
  unsigned after = 0;  // successes before the first failure
  int times = -1;      // failures then; -1: every later call
};

// Replaces the machine's fault points and resets their counters.
void setFaultPoints(std::vector<FaultPoint> points);

// What arms the configured machine's fault points before a check, so that a process's first
// platform call already sees them. The device model installs it (it reads the machine); faults sit
// below the device model and do not call up into it. Without a hook, a check sees the points armed
// so far. The hook returns true once the machine is read: checks stop calling it until it is set
// again (a machine forgotten by a test).
using FaultArmingHook = bool (*)();
void setFaultArmingHook(FaultArmingHook hook);

namespace fault_detail {
// What a check has to do besides returning S_OK: arm the machine's points (kArmingPending),
// count checks (kCounting), match armed points (kArmed). Zero in a process without faults.
enum : unsigned { kArmingPending = 1, kCounting = 2, kArmed = 4 };
extern std::atomic<unsigned> gCheckWork;
HRESULT checkFault(FaultName call, const WCHAR* camera, const GUID* clsid);
}  // namespace fault_detail

// Whether a check may fail or is counted; when false, injectedFault returns S_OK. Per-frame
// paths ask first, so a camera name is not looked up for a check that has nothing to do.
inline bool faultChecksActive() {
  return fault_detail::gCheckWork.load(std::memory_order_acquire) != 0;
}

// Called at the start of a platform call: the HRESULT to fail with, or S_OK to go on. A call
// counts towards a fault point only when it matches the point's camera and class.
inline HRESULT injectedFault(FaultName call, const WCHAR* camera = nullptr,
                             const GUID* clsid = nullptr) {
  if (!faultChecksActive()) return S_OK;
  return fault_detail::checkFault(call, camera, clsid);
}

// For tests that enumerate failure points: from startFaultCheckCountForTesting until
// stopFaultCheckCountForTesting, every check is counted by name, armed or not, on any thread;
// stop returns the counts. A point armed with `after` = k then fails the k-th of them.
void startFaultCheckCountForTesting();
std::map<std::string, unsigned> stopFaultCheckCountForTesting();

}  // namespace zul::platform
