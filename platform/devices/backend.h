// Back ends of the device model: where the machine's cameras come from.
//
// The device model picks one back end when it is first used: the machine description that
// ZULCAM_MACHINE names (virtual cameras), or else the system back end of real cameras.
#pragma once

#include <memory>
#include <string>

#include <zulplatform/types.h>

#include "devices/device_model.h"
#include "internal.h"

namespace zul::platform {

class Backend {
 public:
  virtual ~Backend() = default;
  // Finds the back end's devices: cameras in listing order, further devices, fault points. On
  // failure returns the failure, sets *error to a message for a person and leaves *contents
  // empty.
  virtual HRESULT enumerate(MachineContents* contents, std::string* error) = 0;
};

using BackendFactory = std::unique_ptr<Backend> (*)();

// The back end of the machine's real cameras registers itself here from a static initialiser of
// its own source file. Without one, an unconfigured machine has no cameras.
void registerSystemBackend(BackendFactory factory);

// The back end of a machine description: a file path, or "virtual" for the built-in description.
std::unique_ptr<Backend> makeDescriptionBackend(std::string pathOrVirtual);

}  // namespace zul::platform
