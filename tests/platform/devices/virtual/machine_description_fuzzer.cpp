// libFuzzer target: the machine description parser must refuse or accept any bytes, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/virtual/machine_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zul::platform::MachineDescription machine;
  std::string error;
  const bool loaded = zul::platform::parseMachineDescription(text, "fuzz.json", &machine, &error);
  // Exactly one of the two outcomes, and a refusal always says where.
  if (loaded == !error.empty() || (!loaded && error.rfind("fuzz.json", 0) != 0)) __builtin_trap();
  return 0;
}
