// The machine-description back end: ZULCAM_MACHINE and the in-process loading calls.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <zulplatform/platform.h>

#include "devices/backend.h"
#include "devices/virtual/machine_description.h"
#include "devices/virtual/virtual_camera.h"

namespace zul::platform {
namespace {

constexpr std::string_view kBuiltinName = "virtual";
// A description is a few kilobytes; anything this large is not one.
constexpr long kMaxDescriptionBytes = 16L << 20;

HRESULT readFile(const std::string& path, std::string* text, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  const auto failure = [&](int code) {
    *error = path + ": cannot read the machine description: " + std::strerror(code);
    if (code == ENOENT || code == ENOTDIR) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (code == EACCES || code == EISDIR || code == EPERM)
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  };
  if (!file) return failure(errno);
  char chunk[8192];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    text->append(chunk, got);
    if (text->size() > static_cast<size_t>(kMaxDescriptionBytes)) {
      *error = path + ": too large for a machine description";
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
  }
  if (std::ferror(file.get())) return failure(errno != 0 ? errno : EIO);
  return S_OK;
}

// Parses and builds the cameras; all or nothing.
HRESULT buildMachine(std::string_view text, std::string_view origin, MachineContents* contents,
                     std::string* error) {
  MachineDescription description;
  if (!parseMachineDescription(text, origin, &description, error)) return E_INVALIDARG;
  MachineContents built;
  try {
    for (auto& camera : description.cameras) {
      auto* created = new (std::nothrow) VirtualCamera(std::move(camera));
      if (created == nullptr) return E_OUTOFMEMORY;
      built.cameras.push_back(CameraRef(created));
    }
    built.otherDevices = std::move(description.devices);
    built.faultPoints = std::move(description.faults);
  } catch (const std::bad_alloc&) {
    *error = std::string(origin) + ": out of memory";
    return E_OUTOFMEMORY;
  }
  *contents = std::move(built);
  return S_OK;
}

HRESULT loadFromPath(const std::string& path, MachineContents* contents, std::string* error) {
  if (path == kBuiltinName)
    return buildMachine(builtinMachineDescription(), "(built-in description \"virtual\")", contents,
                        error);
  std::string text;
  if (HRESULT hr = readFile(path, &text, error); FAILED(hr)) return hr;
  return buildMachine(text, path, contents, error);
}

// The back end ZULCAM_MACHINE selects: the description it names.
class DescriptionBackend final : public Backend {
 public:
  static constexpr BackendRole kRole = BackendRole::kDescription;
  explicit DescriptionBackend(const BackendContext& context) : path_(context.machine) {}
  HRESULT enumerate(MachineContents* contents, std::string* error) override {
    return loadFromPath(path_, contents, error);
  }

 private:
  std::string path_;
};
ZUL_REGISTER_BACKEND(DescriptionBackend, "virtual");

// Loads into the device model; a failure leaves the machine without cameras and fault points.
HRESULT loadIntoModel(HRESULT result, MachineContents contents, const std::string& message,
                      char* error, SIZE_T errorCapacity) {
  if (FAILED(result)) contents = MachineContents{};
  DeviceModel::instance().replace(std::move(contents));
  if (error != nullptr && errorCapacity > 0) {
    const std::string& text = FAILED(result) ? message : std::string();
    const size_t n = std::min<size_t>(text.size(), errorCapacity - 1);
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
  }
  return result;
}

}  // namespace

}  // namespace zul::platform

using zul::platform::MachineContents;

// Replaces the machine with a description. S_OK; E_POINTER for a null text (the machine is then
// left as it was); E_INVALIDARG for a malformed description; E_OUTOFMEMORY. Thread-safe.
extern "C" HRESULT PlatformLoadMachine(const char* json, const char* origin, char* error,
                                       SIZE_T errorCapacity) {
  if (json == nullptr) return E_POINTER;
  try {
    MachineContents contents;
    std::string message;
    const HRESULT hr = zul::platform::buildMachine(
        json, origin != nullptr ? origin : "(machine description)", &contents, &message);
    return zul::platform::loadIntoModel(hr, std::move(contents), message, error, errorCapacity);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The same from a file, or the built-in description for "virtual". A file that cannot be read:
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), (ERROR_ACCESS_DENIED) or (ERROR_INVALID_DATA), and the
// machine is then empty. E_POINTER for a null path.
extern "C" HRESULT PlatformLoadMachineFile(const char* path, char* error, SIZE_T errorCapacity) {
  if (path == nullptr) return E_POINTER;
  try {
    MachineContents contents;
    std::string message;
    const HRESULT hr = zul::platform::loadFromPath(path, &contents, &message);
    return zul::platform::loadIntoModel(hr, std::move(contents), message, error, errorCapacity);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
