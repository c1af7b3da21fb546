// Back ends of the device model and their registry: where the machine's cameras come from.
//
// Each back end registers a factory from its own source file with ZUL_REGISTER_BACKEND. When the
// device model is first used it reads ZULCAM_MACHINE: set, the machine-description back end alone
// lists the machine it names; unset or empty, every system back end runs, in name order, and
// their cameras are listed one back end after the other.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <zulplatform/types.h>

#include "devices/device_model.h"
#include "internal.h"

namespace zul::platform {

// Which machine a back end serves.
enum class BackendRole {
  kSystem,       // the machine's own cameras
  kDescription,  // a machine description, named by ZULCAM_MACHINE
};

// What a back end is created for: for the description role, ZULCAM_MACHINE's value (a path, or
// "virtual" for the built-in description); empty for a system back end.
struct BackendContext {
  std::string machine;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Finds the back end's devices: cameras in listing order, further devices, fault points. On
  // failure returns the failure, sets *error to a message for a person and leaves *contents
  // empty.
  virtual HRESULT enumerate(MachineContents* contents, std::string* error) = 0;
  // A value that changes whenever the back end's devices may have come or gone (a camera plugged
  // in or out), so that the device model lists them again; empty for a back end whose devices
  // never change. Cheap: read on every listing.
  virtual std::string changeStamp() { return {}; }
};

// A registered back end: its name, its role and how to make one. A factory registers itself when
// constructed and leaves the registry when destroyed; back ends define theirs as a static object
// (ZUL_REGISTER_BACKEND), so registration runs when libzulplatform.so is loaded.
class BackendFactoryBase {
 public:
  BackendFactoryBase(std::string_view name, BackendRole role);
  virtual ~BackendFactoryBase();
  BackendFactoryBase(const BackendFactoryBase&) = delete;
  BackendFactoryBase& operator=(const BackendFactoryBase&) = delete;

  const std::string& name() const { return name_; }
  BackendRole role() const { return role_; }
  // A new back end; null when out of memory.
  virtual std::unique_ptr<Backend> create(const BackendContext& context) const = 0;

  // The registered factories, in name order. Not thread-safe against registration, which
  // happens while the library loads (and in tests).
  static std::vector<const BackendFactoryBase*> factories();

 private:
  std::string name_;
  BackendRole role_;
};

// The factory of `B`, which has a constructor taking a const BackendContext& and a
// `static constexpr BackendRole kRole`.
template <typename B>
class BackendFactory final : public BackendFactoryBase {
 public:
  explicit BackendFactory(std::string_view name) : BackendFactoryBase(name, B::kRole) {}
  std::unique_ptr<Backend> create(const BackendContext& context) const override {
    return std::unique_ptr<Backend>(new (std::nothrow) B(context));
  }
};

// Registers back end `Class` under `name` ("v4l2") from the back end's own source file.
#define ZUL_REGISTER_BACKEND(Class, name) \
  static ::zul::platform::BackendFactory<Class> zulBackendFactory##Class { name }

// The machine ZULCAM_MACHINE selects, from the registered back ends. A back end that fails is
// left out and its message goes to stderr (or to the diagnostic channel when that is on); the
// others are still listed. With ZULCAM_MACHINE set and no description back end built, the machine
// is empty.
MachineContents loadConfiguredMachine();

// For tests: while one lives, the registry holds only the factories constructed after it, and
// the ones before come back when it goes. Not nestable.
class ScopedBackendRegistryForTesting {
 public:
  ScopedBackendRegistryForTesting();
  ~ScopedBackendRegistryForTesting();
  ScopedBackendRegistryForTesting(const ScopedBackendRegistryForTesting&) = delete;
  ScopedBackendRegistryForTesting& operator=(const ScopedBackendRegistryForTesting&) = delete;

 private:
  std::vector<BackendFactoryBase*> saved_;
};

}  // namespace zul::platform
