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
std::atomic<FaultArmingHook> gArmingHook{nullptr};

struct CheckCount {
  Mutex mutex;
  std::map<std::string, unsigned> counts ZUL_GUARDED_BY(mutex);
};
CheckCount& checkCount() {
  static CheckCount count;
  return count;
}

bool sameName(const std::u16string& a, const WCHAR* b) {
  return b != nullptr && a == std::u16string_view(b);
}

}  // namespace

namespace fault_detail {
// Pending from the start: a hook installed later arms the points at the next check.
std::atomic<unsigned> gCheckWork{kArmingPending};
}  // namespace fault_detail
using fault_detail::gCheckWork;

void setFaultPoints(std::vector<FaultPoint> points) {
  ArmedFaults& armed = armedFaults();
  MutexLock lock(armed.mutex);
  auto& faults = armed.faults;
  faults.clear();
  for (auto& p : points) faults.push_back({std::move(p), 0});
  if (faults.empty()) {
    gCheckWork.fetch_and(~fault_detail::kArmed);
  } else {
    gCheckWork.fetch_or(fault_detail::kArmed);
  }
}

void setFaultArmingHook(FaultArmingHook hook) {
  gArmingHook.store(hook, std::memory_order_release);
  gCheckWork.fetch_or(fault_detail::kArmingPending);
}

namespace fault_detail {
HRESULT checkFault(FaultName call, const WCHAR* camera, const GUID* clsid) {
  // The description that arms the points may not have been read yet (a process's first call).
  unsigned work = gCheckWork.load(std::memory_order_acquire);
  if ((work & kArmingPending) != 0)
    if (const FaultArmingHook arm = gArmingHook.load(std::memory_order_acquire); arm && arm())
      work = gCheckWork.fetch_and(~kArmingPending) & ~kArmingPending;
  if ((work & kCounting) != 0) {
    CheckCount& count = checkCount();
    MutexLock lock(count.mutex);
    ++count.counts[std::string(call.view())];
  }
  if ((gCheckWork.load(std::memory_order_acquire) & kArmed) == 0) return S_OK;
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
}  // namespace fault_detail

void startFaultCheckCountForTesting() {
  CheckCount& count = checkCount();
  MutexLock lock(count.mutex);
  count.counts.clear();
  gCheckWork.fetch_or(fault_detail::kCounting);
}

std::map<std::string, unsigned> stopFaultCheckCountForTesting() {
  CheckCount& count = checkCount();
  MutexLock lock(count.mutex);
  gCheckWork.fetch_and(~fault_detail::kCounting);
  return std::move(count.counts);
}

}  // namespace zul::platform
