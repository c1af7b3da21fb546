// The class registry: CLSID -> factory, filled from static initialisers of the services.
#include "com/class_registry.h"

#include <vector>

#include "sync/mutex.h"

namespace zul::platform {
namespace {

struct Registry {
  Mutex mutex;
  std::vector<std::pair<CLSID, ClassFactoryFunction>> classes ZUL_GUARDED_BY(mutex);
};

// Function-local so that a registration from another translation unit's static initialiser finds
// the registry constructed, whatever the order of initialisation.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

bool registerClass(REFCLSID clsid, ClassFactoryFunction factory) {
  if (factory == nullptr) return false;
  Registry& r = registry();
  MutexLock lock(r.mutex);
  for (auto& entry : r.classes) {
    if (IsEqualGUID(entry.first, clsid)) {
      entry.second = factory;
      return true;
    }
  }
  r.classes.emplace_back(clsid, factory);
  return true;
}

ClassFactoryFunction findClass(REFCLSID clsid) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  for (const auto& entry : r.classes)
    if (IsEqualGUID(entry.first, clsid)) return entry.second;
  return nullptr;
}

}  // namespace zul::platform
