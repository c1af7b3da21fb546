// Inspection of the tracing facility's registry, for tests that check a provider's life from
// outside.
#pragma once

#include <vector>

#include <zulplatform/etw.h>

#include "internal.h"

namespace zul::platform {

struct ProviderRegistrationInfo {
  REGHANDLE handle = 0;
  PENABLECALLBACK callback = nullptr;
  PVOID context = nullptr;
};

// The registrations that exist now for `provider`, in the order they were made.
std::vector<ProviderRegistrationInfo> providerRegistrationsForTesting(const GUID& provider);

// How many times EventWrite has been called in this process, whatever it returned.
ULONG eventWriteCallsForTesting();

// How many times EventUnregister has been called in this process, whatever it returned.
ULONG eventUnregisterCallsForTesting();

}  // namespace zul::platform
