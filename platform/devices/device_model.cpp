// The device model's registry: loads the configured machine on first use and hands out snapshots.
#include "devices/device_model.h"

#include <utility>

#include "devices/backend.h"

namespace zul::platform {
namespace {

// Set while this thread loads the machine: fault points it checks meanwhile must not load again.
thread_local bool tLoadingMachine = false;

}  // namespace

struct DeviceModel::State {
  std::vector<CameraRef> cameras;
  std::vector<OtherDevice> otherDevices;
};

DeviceModel& DeviceModel::instance() {
  static DeviceModel model;
  return model;
}

// Loads outside any fault-point lock; replace() arms the description's fault points. A system
// listing is read again once its devices changed.
void DeviceModel::ensureLoaded() {
  if (loaded_.load(std::memory_order_relaxed) &&
      (!changeStamp_ || changeStamp_() == listedAtStamp_))
    return;
  MachineContents contents;
  {
    struct Loading {
      Loading() { tLoadingMachine = true; }
      ~Loading() { tLoadingMachine = false; }
    } loading;
    contents = loadConfiguredMachine();
  }
  auto state = std::make_shared<State>();
  state->cameras = std::move(contents.cameras);
  state->otherDevices = std::move(contents.otherDevices);
  setFaultPoints(std::move(contents.faultPoints));
  changeStamp_ = std::move(contents.changeStamp);
  listedAtStamp_ = std::move(contents.listedAtStamp);
  state_ = std::move(state);  // the earlier listing's cameras stay usable by whoever holds them
  loaded_.store(true, std::memory_order_release);
}

// Only a machine description has fault points; the system back end's cameras are listed on first
// use as before, so a host loading the library (process attach checks a fault point) opens no
// device.
void DeviceModel::armConfiguredFaults() {
  if (loaded_.load(std::memory_order_acquire) || tLoadingMachine) return;
  const char* machine = std::getenv("ZULCAM_MACHINE");
  if (machine == nullptr || *machine == '\0') return;
  MutexLock lock(mutex_);
  ensureLoaded();
}

// Thread-safe. The first call of any of these reads the machine.
std::vector<CameraRef> DeviceModel::cameras() {
  MutexLock lock(mutex_);
  ensureLoaded();
  return state_->cameras;
}

std::vector<OtherDevice> DeviceModel::otherDevices() {
  MutexLock lock(mutex_);
  ensureLoaded();
  return state_->otherDevices;
}

void DeviceModel::replace(MachineContents contents) {
  auto state = std::make_shared<State>();
  state->cameras = std::move(contents.cameras);
  state->otherDevices = std::move(contents.otherDevices);
  std::shared_ptr<State> old;
  {
    MutexLock lock(mutex_);
    setFaultPoints(std::move(contents.faultPoints));
    old = std::exchange(state_, std::move(state));
    changeStamp_ = nullptr;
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
    changeStamp_ = nullptr;
    loaded_.store(false, std::memory_order_release);
  }
}

}  // namespace zul::platform
