// Object: the reference-counted base of every platform COM object, over one or more interfaces.
#pragma once

#include <atomic>
#include <type_traits>

#include <zulplatform/types.h>

#include "internal.h"
#include "objects/live_objects.h"

namespace zul::platform {

// Implements IUnknown once for a class that derives from Interfaces... QueryInterface answers
// IID_IUnknown, each interface and each interface it derives from. The object is counted as a live
// platform object and deleted by the Release that brings its count to 0.
//
// Created with count 1, unlike the library's ComObject (which starts at 0 and takes its first
// reference in its factory): the platform's service functions make objects with `new` and hand
// that reference straight to the caller's out-pointer or to a ComPtr that adopts it, so no
// AddRef/Release pair is needed around construction and an object that fails to initialise is
// dropped by one Release.
template <class... Interfaces>
class Object : public Interfaces... {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (void)((matches<Interfaces>(riid) ? (*ppv = static_cast<Interfaces*>(this), true) : false) ||
             ...);
      if (*ppv && !offersInterface(riid)) *ppv = nullptr;
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) lastReleased();
    return static_cast<ULONG>(count);
  }

 protected:
  virtual ~Object() = default;
  // Run by the Release that brings the count to 0. A recycled class takes the object back for
  // reuse instead (objects/recycler.h).
  virtual void lastReleased() { delete this; }
  // For a recycled class: the object, at count 0, is kept for reuse (not counted as live), and
  // is handed out again with count 1.
  void keptForReuse() { liveToken_.suspend(); }
  void reusedWithCountOne() {
    refCount_.store(1, std::memory_order_relaxed);
    liveToken_.resume();
  }
  // Lets a class refuse an interface it derives from, when the device it stands for lacks it.
  virtual bool offersInterface(REFIID) const { return true; }

 private:
  template <class I>
  static bool matches(REFIID riid) {
    if constexpr (std::is_void_v<I> || std::is_same_v<I, IUnknown>) {
      return false;
    } else {
      return IsEqualGUID(riid, InterfaceTraits<I>::iid) ||
             matches<typename InterfaceTraits<I>::Base>(riid);
    }
  }
  template <class F, class...>
  struct FirstOf {
    using type = F;
  };
  using First = typename FirstOf<Interfaces...>::type;

  std::atomic<LONG> refCount_{1};
  LiveObjectToken liveToken_;
};

}  // namespace zul::platform
