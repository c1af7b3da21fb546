// The device model's registry: loads the configured machine on first use and hands out snapshots.
#include "devices/device_model.h"

#include <utility>

#include "devices/backend.h"

namespace zul::platform {
namespace {

// Set while this thread loads the machine: fault points it checks meanwhile must not load again.
thread_local bool tLoadingMachine = false;

// Every fault-point check first lets the device model read a description that arms points.
bool armMachineFaults() { return DeviceModel::instance().armConfiguredFaults(); }
[[maybe_unused]] const bool kArmsFaultPoints = (setFaultArmingHook(armMachineFaults), true);

}  // namespace

struct DeviceModel::State {
  std::vector<MachinePart> parts;
  std::vector<CameraRef> cameras;
  std::vector<OtherDevice> otherDevices;

  bool live() const {
    for (const MachinePart& part : parts)
      if (part.backend) return true;
    return false;
  }
  // The listing: every part's cameras and devices, in part order.
  void join() {
    cameras.clear();
    otherDevices.clear();
    for (const MachinePart& part : parts) {
      cameras.insert(cameras.end(), part.contents.cameras.begin(), part.contents.cameras.end());
      otherDevices.insert(otherDevices.end(), part.contents.otherDevices.begin(),
                          part.contents.otherDevices.end());
    }
  }
};

namespace {

struct Loading {
  Loading() { tLoadingMachine = true; }
  ~Loading() { tLoadingMachine = false; }
};

}  // namespace

DeviceModel& DeviceModel::instance() {
  static DeviceModel model;
  return model;
}

// Loads outside any fault-point lock; replace() arms the description's fault points.
void DeviceModel::ensureLoaded() {
  if (loaded_.load(std::memory_order_relaxed)) return;
  auto state = std::make_shared<State>();
  {
    Loading loading;
    state->parts = loadConfiguredMachine();
  }
  std::vector<FaultPoint> faults;
  for (MachinePart& part : state->parts) {
    auto& points = part.contents.faultPoints;
    faults.insert(faults.end(), std::make_move_iterator(points.begin()),
                  std::make_move_iterator(points.end()));
    points.clear();
  }
  state->join();
  setFaultPoints(std::move(faults));
  state_ = std::move(state);
  loaded_.store(true, std::memory_order_release);
}

// Only a machine description has fault points; the system back end's cameras are listed on first
// use as before, so a host loading the library (process attach checks a fault point) opens no
// device.
bool DeviceModel::armConfiguredFaults() {
  if (loaded_.load(std::memory_order_acquire)) return true;
  if (tLoadingMachine) return false;
  const char* machine = std::getenv("ZULCAM_MACHINE");
  if (machine == nullptr || *machine == '\0') return false;
  MutexLock lock(mutex_);
  ensureLoaded();
  return true;
}

// Thread-safe. The first call of any of these reads the machine; cameras() lists live parts
// again (each camera still in use stays the same object, see the back end).
std::vector<CameraRef> DeviceModel::cameras() {
  std::vector<CameraRef> retired;  // released after the lock: a camera's destructor may take time
  MutexLock lock(mutex_);
  const bool listedBefore = loaded_.load(std::memory_order_relaxed);
  ensureLoaded();
  if (listedBefore && state_->live()) {
    retired = std::move(state_->cameras);
    Loading loading;
    for (MachinePart& part : state_->parts) relistMachinePart(&part);
    state_->join();
  }
  std::vector<CameraRef> connected;
  for (const CameraRef& camera : state_->cameras)
    if (camera->connected()) connected.push_back(camera);
  return connected;
}

std::vector<OtherDevice> DeviceModel::otherDevices() {
  MutexLock lock(mutex_);
  ensureLoaded();
  return state_->otherDevices;
}

void DeviceModel::replace(MachineContents contents) {
  auto state = std::make_shared<State>();
  std::vector<FaultPoint> faults = std::move(contents.faultPoints);
  state->parts.emplace_back();
  state->parts.back().contents = std::move(contents);
  state->join();
  std::shared_ptr<State> old;
  {
    MutexLock lock(mutex_);
    setFaultPoints(std::move(faults));
    old = std::exchange(state_, std::move(state));
    loaded_.store(true, std::memory_order_release);
  }
  // `old` goes here, outside the lock: a camera's destructor may take time (a V4L2 close).
}

void DeviceModel::resetForTesting() {
  std::shared_ptr<State> old;
  {
    MutexLock lock(mutex_);
    setFaultPoints({});
    old = std::move(state_);
    loaded_.store(false, std::memory_order_release);
  }
  setFaultArmingHook(armMachineFaults);  // the next check reads the machine again
}

}  // namespace zul::platform
