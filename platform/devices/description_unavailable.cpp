// The machine-loading entry points of a build without virtual cameras: they exist, so that a
// host links the same, and say that machine descriptions are not part of this build.
#include <algorithm>
#include <cstring>
#include <string_view>

#include <zulplatform/platform.h>

namespace {

constexpr std::string_view kUnavailable =
    "machine descriptions are not supported: this libzulplatform was built without virtual "
    "cameras (ZUL_BACKEND_VIRTUAL=OFF)";

HRESULT unavailable(char* error, SIZE_T errorCapacity) {
  if (error != nullptr && errorCapacity > 0) {
    const size_t n = std::min<size_t>(kUnavailable.size(), errorCapacity - 1);
    std::memcpy(error, kUnavailable.data(), n);
    error[n] = '\0';
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

}  // namespace

// HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) with a message saying so; the machine stays as it was.
// E_POINTER for a null text, as in a build with virtual cameras.
extern "C" HRESULT PlatformLoadMachine(const char* json, const char* /*origin*/, char* error,
                                       SIZE_T errorCapacity) {
  if (json == nullptr) return E_POINTER;
  return unavailable(error, errorCapacity);
}

// The same for a file or "virtual".
extern "C" HRESULT PlatformLoadMachineFile(const char* path, char* error, SIZE_T errorCapacity) {
  if (path == nullptr) return E_POINTER;
  return unavailable(error, errorCapacity);
}
