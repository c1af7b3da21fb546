// The shared record of the fake vendor libraries: calls, loads, results and overlap.
#include "library/webcamwrap/fake_vendor_log.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

struct Record {
  std::mutex mutex;
  std::condition_variable insideChanged;
  std::vector<zul::test::FakeVendorCall> calls;
  std::vector<std::string> events;
  std::map<std::string, INT32> results;
  std::optional<INT32> privacyStatus = 0;
  int rendezvousMs = 0;
  int inside = 0;
  int maxInside = 0;
  std::string heldEntry;  // calls of it wait inside until released
  int heldInside = 0;
};

Record& record() {
  static Record r;
  return r;
}

}  // namespace

extern "C" void fakeVendorLoaded(const char* variant) {
  std::lock_guard lock(record().mutex);
  record().events.push_back(std::string("load ") + variant);
}

extern "C" void fakeVendorUnloaded(const char* variant) {
  std::lock_guard lock(record().mutex);
  record().events.push_back(std::string("unload ") + variant);
}

extern "C" INT32 fakeVendorCall(const char* entry, int wordCount, const INT_PTR* words) {
  Record& r = record();
  std::unique_lock lock(r.mutex);
  r.calls.push_back({entry, std::vector<INT_PTR>(words, words + wordCount)});
  ++r.inside;
  if (r.inside > r.maxInside) r.maxInside = r.inside;
  r.insideChanged.notify_all();
  if (r.rendezvousMs > 0) {
    r.insideChanged.wait_for(lock, std::chrono::milliseconds(r.rendezvousMs),
                             [&] { return r.maxInside >= 2; });
  }
  if (!r.heldEntry.empty() && r.heldEntry == entry) {
    ++r.heldInside;
    r.insideChanged.notify_all();
    r.insideChanged.wait(lock, [&] { return r.heldEntry != entry; });
    --r.heldInside;
  }
  --r.inside;
  const auto it = r.results.find(entry);
  return it != r.results.end() ? it->second : 0;
}

extern "C" BOOL fakeVendorPrivacyStatus(INT32* status) {
  std::lock_guard lock(record().mutex);
  if (!record().privacyStatus) return FALSE;
  *status = *record().privacyStatus;
  return TRUE;
}

namespace zul::test {

void FakeVendor::reset() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.calls.clear();
  r.events.clear();
  r.results.clear();
  r.privacyStatus = 0;
  r.rendezvousMs = 0;
  r.maxInside = 0;
  r.heldEntry.clear();
}

void FakeVendor::setResult(const std::string& entry, INT32 result) {
  std::lock_guard lock(record().mutex);
  record().results[entry] = result;
}

void FakeVendor::setPrivacyStatus(std::optional<INT32> status) {
  std::lock_guard lock(record().mutex);
  record().privacyStatus = status;
}

void FakeVendor::setRendezvous(int milliseconds) {
  std::lock_guard lock(record().mutex);
  record().rendezvousMs = milliseconds;
}

std::vector<FakeVendorCall> FakeVendor::calls() {
  std::lock_guard lock(record().mutex);
  return record().calls;
}

std::vector<std::string> FakeVendor::callNames() {
  std::vector<std::string> names;
  for (const FakeVendorCall& call : calls()) names.push_back(call.entry);
  return names;
}

void FakeVendor::clearCalls() {
  std::lock_guard lock(record().mutex);
  record().calls.clear();
}

std::vector<std::string> FakeVendor::events() {
  std::lock_guard lock(record().mutex);
  return record().events;
}

void FakeVendor::holdEntry(const std::string& entry) {
  std::lock_guard lock(record().mutex);
  record().heldEntry = entry;
}

bool FakeVendor::waitUntilHeld(int milliseconds) {
  Record& r = record();
  std::unique_lock lock(r.mutex);
  return r.insideChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return r.heldInside > 0; });
}

void FakeVendor::releaseHeld() {
  std::lock_guard lock(record().mutex);
  record().heldEntry.clear();
  record().insideChanged.notify_all();
}

int FakeVendor::maxInside() {
  std::lock_guard lock(record().mutex);
  return record().maxInside;
}

}  // namespace zul::test
