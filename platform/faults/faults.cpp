// Fault-point matching and counting.
#include "faults/faults.h"

#include <atomic>

#include "sync/mutex.h"

namespace zul::platform {
namespace {

struct ArmedFault {
  FaultPoint point;
  unsigned seen = 0;  // matching calls so far
};

struct ArmedFaults {
  Mutex mutex;
  std::vector<ArmedFault> faults ZUL_GUARDED_BY(mutex);
};
ArmedFaults& armedFaults() {
  static ArmedFaults armed;
  return armed;
}
// Lets the common case (no fault points at all) skip the lock.
std::atomic<bool> gAnyFaults{false};
std::atomic<FaultArmingHook> gArmingHook{nullptr};
std::atomic<bool> gArmingDone{false};  // the hook said the machine is read

struct CheckCount {
  Mutex mutex;
  std::map<std::string, unsigned> counts ZUL_GUARDED_BY(mutex);
};
CheckCount& checkCount() {
  static CheckCount count;
  return count;
}
std::atomic<bool> gCounting{false};

bool sameName(const std::u16string& a, const WCHAR* b) {
  return b != nullptr && a == std::u16string_view(b);
}

}  // namespace

void setFaultPoints(std::vector<FaultPoint> points) {
  ArmedFaults& armed = armedFaults();
  MutexLock lock(armed.mutex);
  auto& faults = armed.faults;
  faults.clear();
  for (auto& p : points) faults.push_back({std::move(p), 0});
  gAnyFaults.store(!faults.empty());
}

void setFaultArmingHook(FaultArmingHook hook) {
  gArmingDone.store(false, std::memory_order_relaxed);
  gArmingHook.store(hook, std::memory_order_release);
}

HRESULT injectedFault(FaultName call, const WCHAR* camera, const GUID* clsid) {
  // The description that arms the points may not have been read yet (a process's first call).
  if (!gArmingDone.load(std::memory_order_acquire))
    if (const FaultArmingHook arm = gArmingHook.load(std::memory_order_acquire); arm && arm())
      gArmingDone.store(true, std::memory_order_release);
  if (gCounting.load(std::memory_order_acquire)) {
    CheckCount& count = checkCount();
    MutexLock lock(count.mutex);
    ++count.counts[std::string(call.view())];
  }
  if (!gAnyFaults.load(std::memory_order_acquire)) return S_OK;
  ArmedFaults& all = armedFaults();
  MutexLock lock(all.mutex);
  HRESULT result = S_OK;
  for (auto& armed : all.faults) {
    const FaultPoint& p = armed.point;
    if (p.call != call.view()) continue;
    if (!p.camera.empty() && !sameName(p.camera, camera)) continue;
    if (p.hasClsid && (clsid == nullptr || !IsEqualGUID(p.clsid, *clsid))) continue;
    const unsigned index = armed.seen++;
    if (index < p.after) continue;
    if (p.times >= 0 && index - p.after >= static_cast<unsigned>(p.times)) continue;
    if (result == S_OK) result = p.hr;
  }
  return result;
}

void startFaultCheckCountForTesting() {
  CheckCount& count = checkCount();
  MutexLock lock(count.mutex);
  count.counts.clear();
  gCounting.store(true, std::memory_order_release);
}

std::map<std::string, unsigned> stopFaultCheckCountForTesting() {
  CheckCount& count = checkCount();
  MutexLock lock(count.mutex);
  gCounting.store(false, std::memory_order_release);
  return std::move(count.counts);
}

}  // namespace zul::platform
