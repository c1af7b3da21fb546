// What the test camera's COM objects share: the module's count of live objects and locks, and
// the class identifiers the server answers.
#pragma once

#include <atomic>

#include <unknwn.h>
#include <windows.h>

namespace zul::test_camera {

// {A03BF75F-A7BF-4735-9B68-18711D3A2A79}: the capture filter.
inline constexpr CLSID kFilterClsid = {
    0xa03bf75f, 0xa7bf, 0x4735, {0x9b, 0x68, 0x18, 0x71, 0x1d, 0x3a, 0x2a, 0x79}};
// {65885B89-1F29-45A5-BFD1-DF7BECCFF97F}: the filter's property page.
inline constexpr CLSID kPageClsid = {
    0x65885b89, 0x1f29, 0x45a5, {0xbf, 0xd1, 0xdf, 0x7b, 0xec, 0xcf, 0xf9, 0x7f}};

extern HMODULE module;
// Objects alive (DllCanUnloadNow and TestCameraLiveObjects) and IClassFactory::LockServer locks.
extern std::atomic<LONG> liveObjects;
extern std::atomic<LONG> serverLocks;

// Counts itself among the module's live objects from construction to destruction.
class LiveObject {
 public:
  LiveObject() { ++liveObjects; }
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
  ~LiveObject() { --liveObjects; }
};

// The reference count of an object that deletes itself at zero (Derived has a virtual destructor
// through its interface-less base, or is final).
class RefCount {
 public:
  ULONG addRef() { return ++count_; }
  // The count after the release; the caller deletes the object at zero.
  ULONG release() { return --count_; }

 private:
  std::atomic<ULONG> count_{1};
};

// Task-memory copy of a wide string; null when out of memory.
LPWSTR taskString(const wchar_t* text);

HRESULT createFilter(REFIID riid, void** ppv);
HRESULT createPropertyPage(REFIID riid, void** ppv);

// Records that a page was handed a filter (SetObjects), and that it was shown for the filter of
// that name (Activate).
void notePageGiven();
void notePageShown(const wchar_t* filterName);

}  // namespace zul::test_camera
