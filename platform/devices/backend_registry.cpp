// The back-end registry: factories in name order, and the machine that ZULCAM_MACHINE selects.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "devices/backend.h"
#include "diagnostics/diagnostics.h"

namespace zul::platform {
namespace {

constexpr std::string_view kSource = "devices";

// A function-local static: factories register from static initialisers of other source files,
// whose order against this one is unspecified.
std::vector<BackendFactoryBase*>& registry() {
  static std::vector<BackendFactoryBase*> factories;
  return factories;
}

const char* cameraWord(size_t count) { return count == 1 ? "camera" : "cameras"; }

// Runs one back end: S_OK with its contents, or its failure with a message.
HRESULT runBackend(const BackendFactoryBase& factory, const BackendContext& context,
                   MachineContents* contents, std::string* error) {
  std::unique_ptr<Backend> backend = factory.create(context);
  if (!backend) {
    *error = "out of memory";
    return E_OUTOFMEMORY;
  }
  return backend->enumerate(contents, error);
}

// A back end's failure reaches a person even with the channel off: its cameras are missing.
void reportFailure(const std::string& where, const BackendFactoryBase& factory, HRESULT hr,
                   const std::string& error) {
  std::fprintf(stderr, "zulplatform: %s: %s\n", where.c_str(), error.c_str());
  diagnostic(kSource, "back end %s failed (0x%08X): %s; it lists nothing", factory.name().c_str(),
             static_cast<unsigned>(hr), error.c_str());
}

MachineContents loadDescription(const std::string& machine) {
  for (const BackendFactoryBase* factory : BackendFactoryBase::factories()) {
    if (factory->role() != BackendRole::kDescription) continue;
    MachineContents contents;
    std::string error;
    const HRESULT hr = runBackend(*factory, BackendContext{machine}, &contents, &error);
    if (FAILED(hr)) {
      reportFailure("ZULCAM_MACHINE", *factory, hr, error);
      return {};
    }
    diagnostic(kSource, "back end %s (ZULCAM_MACHINE=%s): %zu %s", factory->name().c_str(),
               machine.c_str(), contents.cameras.size(), cameraWord(contents.cameras.size()));
    return contents;
  }
  std::fprintf(stderr,
               "zulplatform: ZULCAM_MACHINE: this build has no machine-description back end "
               "(built without ZUL_BACKEND_VIRTUAL); no camera is listed\n");
  return {};
}

// The back ends stay alive with the listing, which asks them for their change stamps; the stamp
// is read before the devices, so that a change while they are read shows on the next listing.
MachineContents loadSystem() {
  MachineContents machine;
  std::vector<std::pair<const BackendFactoryBase*, std::shared_ptr<Backend>>> backends;
  for (const BackendFactoryBase* factory : BackendFactoryBase::factories())
    if (factory->role() == BackendRole::kSystem)
      backends.emplace_back(factory, factory->create(BackendContext{}));
  machine.changeStamp = [backends] {
    std::string stamp;
    for (const auto& [factory, backend] : backends)
      if (backend) stamp += backend->changeStamp() + '\n';
    return stamp;
  };
  machine.listedAtStamp = machine.changeStamp();
  size_t ran = 0;
  for (const auto& [factory, backend] : backends) {
    ++ran;
    MachineContents contents;
    std::string error = "out of memory";
    const HRESULT hr = backend ? backend->enumerate(&contents, &error) : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      reportFailure(factory->name() + " back end", *factory, hr, error);
      continue;
    }
    diagnostic(kSource, "back end %s: %zu %s", factory->name().c_str(), contents.cameras.size(),
               cameraWord(contents.cameras.size()));
    const auto append = [](auto& to, auto& from) {
      to.insert(to.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
    };
    append(machine.cameras, contents.cameras);
    append(machine.otherDevices, contents.otherDevices);
    append(machine.faultPoints, contents.faultPoints);
  }
  if (ran == 0) diagnostic(kSource, "no system back end is built: no camera is listed");
  return machine;
}

}  // namespace

BackendFactoryBase::BackendFactoryBase(std::string_view name, BackendRole role)
    : name_(name), role_(role) {
  auto& factories = registry();
  // Name order, so that the listing does not depend on the order of static initialisation.
  const auto at = std::upper_bound(
      factories.begin(), factories.end(), name_,
      [](const std::string& key, const BackendFactoryBase* f) { return key < f->name(); });
  if (at != factories.begin() && (*std::prev(at))->name() == name_)
    diagnostic(kSource, "a second back end is named %s", name_.c_str());
  factories.insert(at, this);
}

BackendFactoryBase::~BackendFactoryBase() { std::erase(registry(), this); }

std::vector<const BackendFactoryBase*> BackendFactoryBase::factories() {
  const auto& factories = registry();
  return {factories.begin(), factories.end()};
}

MachineContents loadConfiguredMachine() {
  try {
    const char* machine = std::getenv("ZULCAM_MACHINE");
    if (machine != nullptr && *machine != '\0') return loadDescription(machine);
    return loadSystem();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zulplatform: out of memory while listing cameras\n");
    return {};
  }
}

ScopedBackendRegistryForTesting::ScopedBackendRegistryForTesting()
    : saved_(std::exchange(registry(), {})) {}

ScopedBackendRegistryForTesting::~ScopedBackendRegistryForTesting() {
  registry() = std::move(saved_);
}

}  // namespace zul::platform
