// The record that fake vendor libraries (fake_camdll.cpp) keep of how they were loaded and called,
// and the results they are told to give. Lives in its own shared library so that it outlives every
// load and unload of a fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zulplatform/types.h>

// ---- Called by the fake vendor libraries
// ---------------------------------------------------------

extern "C" {
// The fake named `variant` was mapped into the process / is being unmapped.
void fakeVendorLoaded(const char* variant);
void fakeVendorUnloaded(const char* variant);
// Records a call of `entry` with its words, counts it as inside the library for its duration
// (waiting, when a rendezvous is set, until two callers have been inside together) and returns the
// result set for `entry`.
INT32 fakeVendorCall(const char* entry, int wordCount, const INT_PTR* words);
// Whether GetPrivacyStatus writes a status, and which one.
BOOL fakeVendorPrivacyStatus(INT32* status);
}

// ---- Read and steered by the tests
// ---------------------------------------------------------------

namespace zul::test {

struct FakeVendorCall {
  std::string entry;
  std::vector<INT_PTR> words;
  bool operator==(const FakeVendorCall&) const = default;
};

class FakeVendor {
 public:
  // Forgets calls and events, results back to 0, the privacy status back to "writes 0", no
  // rendezvous.
  static void reset();
  static void setResult(const std::string& entry, INT32 result);
  // What GetPrivacyStatus writes; nullopt: it writes nothing.
  static void setPrivacyStatus(std::optional<INT32> status);
  // Each call then waits inside the library, up to `milliseconds`, until two callers have been
  // inside at the same time, so that calls that can overlap do.
  static void setRendezvous(int milliseconds);
  // Calls of `entry` then wait inside the library until releaseHeld(); waitUntilHeld waits up to
  // `milliseconds` for one to be inside.
  static void holdEntry(const std::string& entry);
  static bool waitUntilHeld(int milliseconds);
  static void releaseHeld();

  static std::vector<FakeVendorCall> calls();
  static std::vector<std::string> callNames();
  static void clearCalls();
  // "load <variant>" and "unload <variant>", in order.
  static std::vector<std::string> events();
  // The most callers that were inside the library at the same time.
  static int maxInside();
};

}  // namespace zul::test
