// What the test camera's COM objects share: the module's count of live objects and locks, and
// the class identifiers the server answers.
#pragma once

#include <atomic>
#include <windows.h>

#include <unknwn.h>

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

// The IUnknown trio of an object with one interface: QueryInterface answers IID_IUnknown and the
// interface's own IID (__uuidof); the last Release deletes the Derived object.
template <class Interface, class Derived>
class SingleInterfaceObject : public Interface, LiveObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.addRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = refs_.release();
    if (count == 0) delete static_cast<Derived*>(this);
    return count;
  }

 protected:
  SingleInterfaceObject() = default;
  ~SingleInterfaceObject() = default;

 private:
  RefCount refs_;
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
