// Per-thread COM initialisation and CoCreateInstance over the class registry.
#include <zulplatform/com.h>

#include "com/class_registry.h"
#include "faults/faults.h"

namespace zul::platform {
namespace {

struct Apartment {
  unsigned count = 0;  // successful CoInitializeEx calls not yet undone
  DWORD model = 0;     // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED
};
thread_local Apartment tApartment;

constexpr DWORD kKnownCoInitFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

bool comInitializedOnThisThread() { return tApartment.count > 0; }

}  // namespace zul::platform

using zul::platform::tApartment;

// Initialises COM on the calling thread, which then belongs to a single-threaded apartment
// (COINIT_APARTMENTTHREADED) or the multithreaded one. Calls nest: each success needs one
// CoUninitialize.
//   S_OK                first initialisation on this thread
//   S_FALSE             already initialised with the same model (still counted)
//   RPC_E_CHANGED_MODE  already initialised with the other model (not counted)
//   E_INVALIDARG        pvReserved not null, or unknown flags
// Context: any thread; affects only the calling thread.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr || (dwCoInit & ~zul::platform::kKnownCoInitFlags) != 0)
    return E_INVALIDARG;
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (tApartment.count == 0) {
    tApartment.model = model;
    tApartment.count = 1;
    return S_OK;
  }
  if (tApartment.model != model) return RPC_E_CHANGED_MODE;
  ++tApartment.count;
  return S_FALSE;
}

// CoInitializeEx with COINIT_APARTMENTTHREADED; the same results.
HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

// Undoes one successful CoInitializeEx of the calling thread; does nothing when there is none.
void CoUninitialize() {
  if (tApartment.count > 0) --tApartment.count;
}

// Creates an object of a registered class and returns its riid interface in *ppv.
//   (fault point "CoCreateInstance", matched by class) the HRESULT the machine chose
//   E_POINTER              ppv is null
//   CO_E_NOTINITIALIZED    the calling thread has not initialised COM
//   REGDB_E_CLASSNOTREG    no such class, or dwClsContext does not include in-process servers
//   CLASS_E_NOAGGREGATION  pUnkOuter is not null (no class supports aggregation)
//   E_NOINTERFACE          the object does not offer riid (nothing is left alive)
//   otherwise              the class factory's result, e.g. E_OUTOFMEMORY
// *ppv is null on every failure. Context: any thread that has initialised COM.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  if (const HRESULT fault = zul::platform::injectedFault("CoCreateInstance", nullptr, &rclsid);
      FAILED(fault)) {
    if (ppv) *ppv = nullptr;
    return fault;
  }
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!zul::platform::comInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
  const zul::platform::ClassFactoryFunction factory = zul::platform::findClass(rclsid);
  if (factory == nullptr || (dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  const HRESULT hr = factory(riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}
