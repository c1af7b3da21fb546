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

// Runs one back end: S_OK with its part, or its failure with a message.
HRESULT runBackend(const BackendFactoryBase& factory, const BackendContext& context,
                   MachinePart* part, std::string* error) {
  part->factory = &factory;
  part->backend = factory.create(context);
  if (!part->backend) {
    *error = "out of memory";
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = part->backend->enumerate(&part->contents, error);
  if (SUCCEEDED(hr) && !part->contents.live) part->backend.reset();
  return hr;
}

// A back end's failure reaches a person even with the channel off: its cameras are missing.
void reportFailure(const std::string& where, const BackendFactoryBase& factory, HRESULT hr,
                   const std::string& error) {
  std::fprintf(stderr, "zulplatform: %s: %s\n", where.c_str(), error.c_str());
  diagnostic(kSource, "back end %s failed (0x%08X): %s; it lists nothing", factory.name().c_str(),
             static_cast<unsigned>(hr), error.c_str());
}

std::vector<MachinePart> loadDescription(const std::string& machine) {
  std::vector<MachinePart> parts;
  for (const BackendFactoryBase* factory : BackendFactoryBase::factories()) {
    if (factory->role() != BackendRole::kDescription) continue;
    MachinePart part;
    std::string error;
    const HRESULT hr = runBackend(*factory, BackendContext{machine}, &part, &error);
    if (FAILED(hr)) {
      reportFailure("ZULCAM_MACHINE", *factory, hr, error);
      return parts;
    }
    const size_t count = part.contents.cameras.size();
    diagnostic(kSource, "back end %s (ZULCAM_MACHINE=%s): %zu %s", factory->name().c_str(),
               machine.c_str(), count, cameraWord(count));
    parts.push_back(std::move(part));
    return parts;
  }
  std::fprintf(stderr,
               "zulplatform: ZULCAM_MACHINE: this build has no machine-description back end "
               "(built without ZUL_BACKEND_VIRTUAL); no camera is listed\n");
  return parts;
}

std::vector<MachinePart> loadSystem() {
  std::vector<MachinePart> parts;
  size_t ran = 0;
  for (const BackendFactoryBase* factory : BackendFactoryBase::factories()) {
    if (factory->role() != BackendRole::kSystem) continue;
    ++ran;
    MachinePart part;
    std::string error;
    const HRESULT hr = runBackend(*factory, BackendContext{}, &part, &error);
    if (FAILED(hr)) {
      reportFailure(factory->name() + " back end", *factory, hr, error);
      continue;
    }
    diagnostic(kSource, "back end %s: %zu %s", factory->name().c_str(),
               part.contents.cameras.size(), cameraWord(part.contents.cameras.size()));
    parts.push_back(std::move(part));
  }
  if (ran == 0) diagnostic(kSource, "no system back end is built: no camera is listed");
  return parts;
}

}  // namespace

void relistMachinePart(MachinePart* part) {
  if (!part->backend) return;
  MachineContents contents;
  std::string error;
  HRESULT hr;
  try {
    hr = part->backend->enumerate(&contents, &error);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
    error = "out of memory";
  }
  if (FAILED(hr)) {
    reportFailure(part->factory->name() + " back end", *part->factory, hr, error);
    contents = {};
    contents.live = true;  // asked again next time
  }
  part->contents = std::move(contents);
}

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

std::vector<MachinePart> loadConfiguredMachine() {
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
