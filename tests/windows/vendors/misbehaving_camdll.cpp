// Vendor libraries named CamDll.dll that misbehave, one per variant: VENDOR_NO_ENTRIES exports
// nothing, VENDOR_INITIALIZE_ONLY only "Initialize", VENDOR_FAILING_INITIALIZE an "Initialize"
// that fails, VENDOR_UNLOADABLE imports from a DLL that is not there, so it never loads.
#include <windows.h>

#define VENDOR_ENTRY extern "C" __declspec(dllexport)

#if defined(VENDOR_UNLOADABLE)
extern "C" __declspec(dllimport) int zulMissingDependency();
VENDOR_ENTRY INT32 Initialize(INT_PTR) { return zulMissingDependency(); }
#elif defined(VENDOR_INITIALIZE_ONLY)
VENDOR_ENTRY INT32 Initialize(INT_PTR) { return S_OK; }
#elif defined(VENDOR_FAILING_INITIALIZE)
VENDOR_ENTRY INT32 Initialize(INT_PTR) { return E_ACCESSDENIED; }
VENDOR_ENTRY INT32 GetCamCap() { return 0x1F; }
VENDOR_ENTRY INT32 CloseInterfaces() { return S_OK; }
#elif !defined(VENDOR_NO_ENTRIES)
#error "choose a variant"
#endif

// A DLL must export something for the linker to make an export table; the empty variant's one
// entry is none of the vendor's.
VENDOR_ENTRY INT32 VendorVariant() { return 0; }
