// The device model's registry: chooses a back end on first use and hands out snapshots.
#include "devices/device_model.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "devices/backend.h"

namespace zul::platform {
namespace {

// Set while this thread loads the machine: fault points it checks meanwhile must not load again.
thread_local bool tLoadingMachine = false;

BackendFactory& systemBackendFactory() {
  static BackendFactory factory = nullptr;
  return factory;
}

// What ZULCAM_MACHINE (or its absence) selects. A description that fails to load leaves the
// machine empty; the message goes to stderr, since no caller is there to receive it.
MachineContents loadConfiguredMachine() {
  std::unique_ptr<Backend> backend;
  const char* source = "system cameras";
  const char* machine = std::getenv("ZULCAM_MACHINE");
  if (machine != nullptr && *machine != '\0') {
    backend = makeDescriptionBackend(machine);
    source = "ZULCAM_MACHINE";
  } else if (BackendFactory factory = systemBackendFactory()) {
    backend = factory();
  }
  MachineContents contents;
  if (!backend) return contents;
  std::string error;
  if (FAILED(backend->enumerate(&contents, &error))) {
    std::fprintf(stderr, "zulplatform: %s: %s\n", source, error.c_str());
    contents = MachineContents{};
  }
  return contents;
}

}  // namespace

struct DeviceModel::State {
  std::vector<CameraRef> cameras;
  std::vector<OtherDevice> otherDevices;
};

void registerSystemBackend(BackendFactory factory) { systemBackendFactory() = factory; }

DeviceModel& DeviceModel::instance() {
  static DeviceModel model;
  return model;
}

// Loads outside any fault-point lock; replace() arms the description's fault points.
void DeviceModel::ensureLoaded() {
  if (loaded_.load(std::memory_order_relaxed)) return;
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
  state_ = std::move(state);
  loaded_.store(true, std::memory_order_release);
}

// Only a machine description has fault points; the system back end's cameras are listed on first
// use as before, so a host loading the library (process attach checks a fault point) opens no
// device.
void DeviceModel::armConfiguredFaults() {
  if (loaded_.load(std::memory_order_acquire) || tLoadingMachine) return;
  const char* machine = std::getenv("ZULCAM_MACHINE");
  if (machine == nullptr || *machine == '\0') return;
  std::lock_guard lock(mutex_);
  ensureLoaded();
}

// Thread-safe. The first call of any of these reads the machine.
std::vector<CameraRef> DeviceModel::cameras() {
  std::lock_guard lock(mutex_);
  ensureLoaded();
  return state_->cameras;
}

std::vector<OtherDevice> DeviceModel::otherDevices() {
  std::lock_guard lock(mutex_);
  ensureLoaded();
  return state_->otherDevices;
}

void DeviceModel::replace(MachineContents contents) {
  auto state = std::make_shared<State>();
  state->cameras = std::move(contents.cameras);
  state->otherDevices = std::move(contents.otherDevices);
  std::shared_ptr<State> old;
  {
    std::lock_guard lock(mutex_);
    setFaultPoints(std::move(contents.faultPoints));
    old = std::exchange(state_, std::move(state));
    loaded_.store(true, std::memory_order_release);
  }
  // `old` goes here, outside the lock: a camera's destructor may take time (a V4L2 close).
}

void DeviceModel::resetForTesting() {
  std::shared_ptr<State> old;
  {
    std::lock_guard lock(mutex_);
    setFaultPoints({});
    old = std::move(state_);
    loaded_.store(false, std::memory_order_release);
  }
}

}  // namespace zul::platform
