// ComObject: the IUnknown trio written once for every class of the library, and the factory
// pattern.
#pragma once

#include <new>

#include "base/internal.h"

namespace zul {

// Sits between an interface and the class that implements it, keeping single inheritance: the
// object's address is its interface pointer. QueryInterface answers IID_IUnknown and the
// interface's own IID (kInterfaceId) only.
//
// The count starts at 0, unlike the platform's Object (which starts at 1): a library object is
// only ever made by CreateInstance, whose AddRef as it hands the interface out is the first
// reference, so no reference exists before the object is complete and handed over. The two bases
// stay apart because the library reaches the platform through <zulplatform/...> only, and the
// platform's base also counts its objects as live platform objects, which the library's must not.
//
// Release at 0 calls Derived::finalRelease(), which by default deletes the object through
// Derived's destructor; a class that traces its deletion hides finalRelease() with its own.
template <class Interface, class Derived, const IID& kInterfaceId>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, kInterfaceId)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
  }

  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = InterlockedDecrement(&refCount_);
    if (count != 0) return static_cast<ULONG>(count);
    static_cast<Derived*>(this)->finalRelease();
    return 0;
  }

  void finalRelease() { delete static_cast<Derived*>(this); }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  LONG volatile refCount_ = 0;
};

// The factory pattern of the exports: E_POINTER for a null out-pointer (nothing allocated),
// E_OUTOFMEMORY when the non-throwing allocation fails; otherwise the new object, count 1.
template <class Class, class Interface, class... Args>
HRESULT CreateInstance(Interface** out, Args&&... args) {
  if (out == nullptr) return E_POINTER;
  Class* object = new (std::nothrow) Class(static_cast<Args&&>(args)...);
  if (object == nullptr) return E_OUTOFMEMORY;
  *out = object;
  object->AddRef();
  return S_OK;
}

}  // namespace zul
