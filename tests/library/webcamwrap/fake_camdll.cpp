// A recording fake of the camera vendor's CamDll.dll. Built into several variants from this one
// source: FAKE_VARIANT names the variant; FAKE_NO_ENTRIES exports none of the 20 entry points,
// FAKE_INITIALIZE_ONLY only "Initialize", FAKE_LACKS_<entry> leaves that one out, and
// FAKE_UNLOADABLE makes the file fail to load (it needs a symbol that no library defines). Every
// entry point records its call and words in the shared fake_vendor_log and returns the result the
// test chose for it.
#include <zulplatform/types.h>

#include "library/webcamwrap/fake_vendor_log.h"
#include "vendor/camdll/camdll.h"

#ifndef FAKE_VARIANT
#error "FAKE_VARIANT must name the variant"
#endif

#if defined(FAKE_NO_ENTRIES)
#define FAKE_HAS_INITIALIZE 0
#define FAKE_HAS_OTHERS 0
#elif defined(FAKE_INITIALIZE_ONLY)
#define FAKE_HAS_INITIALIZE 1
#define FAKE_HAS_OTHERS 0
#else
#define FAKE_HAS_INITIALIZE 1
#define FAKE_HAS_OTHERS 1
#endif

#ifdef FAKE_UNLOADABLE
// Data relocations are resolved when the file is loaded, so loading fails at once.
extern "C" int zulFakeVendorSymbolThatNoLibraryDefines;
__attribute__((used)) int* const kUnresolved = &zulFakeVendorSymbolThatNoLibraryDefines;
#endif

namespace {

__attribute__((constructor)) void onLoad() { fakeVendorLoaded(FAKE_VARIANT); }
__attribute__((destructor)) void onUnload() { fakeVendorUnloaded(FAKE_VARIANT); }

}  // namespace

#define FAKE_ENTRY_0(name) \
  INT32 name() { return fakeVendorCall(#name, 0, nullptr); }
#define FAKE_ENTRY_1(name)                  \
  INT32 name(INT_PTR a) {                   \
    const INT_PTR words[] = {a};            \
    return fakeVendorCall(#name, 1, words); \
  }
#define FAKE_ENTRY_4(name)                                 \
  INT32 name(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) { \
    const INT_PTR words[] = {a, b, c, d};                  \
    return fakeVendorCall(#name, 4, words);                \
  }

#if FAKE_HAS_INITIALIZE
FAKE_ENTRY_1(Initialize)
#endif

#if FAKE_HAS_OTHERS
#ifndef FAKE_LACKS_GetCamCap
FAKE_ENTRY_0(GetCamCap)
#endif
#ifndef FAKE_LACKS_InitializeVideo
FAKE_ENTRY_0(InitializeVideo)
#endif
#ifndef FAKE_LACKS_RenderWebcam
FAKE_ENTRY_0(RenderWebcam)
#endif
FAKE_ENTRY_0(CloseInterfaces)

INT32 SetPrivacy(INT32 state) {
  const INT_PTR words[] = {state};
  return fakeVendorCall("SetPrivacy", 1, words);
}

#ifndef FAKE_LACKS_GetPrivacyStatus
INT32 GetPrivacyStatus(INT32* status) {
  const INT_PTR words[] = {reinterpret_cast<INT_PTR>(status)};
  const INT32 result = fakeVendorCall("GetPrivacyStatus", 1, words);
  INT32 value = 0;
  if (fakeVendorPrivacyStatus(&value)) *status = value;
  return result;
}
#endif

FAKE_ENTRY_4(SetupVideoWindow)
FAKE_ENTRY_4(GetContrastRange)
FAKE_ENTRY_4(GetBrightnessRange)
FAKE_ENTRY_4(GetSaturationRange)

INT32 GetExposureRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d, INT_PTR e) {
  const INT_PTR words[] = {a, b, c, d, e};
  return fakeVendorCall("GetExposureRange", 5, words);
}

FAKE_ENTRY_1(SetContrast)
FAKE_ENTRY_1(SetBrightness)
FAKE_ENTRY_1(SetSaturation)
FAKE_ENTRY_1(SetExposure)
FAKE_ENTRY_1(GetContrastStatus)
FAKE_ENTRY_1(GetBrightnessStatus)
FAKE_ENTRY_1(GetSaturationStatus)
FAKE_ENTRY_1(GetExposureStatus)
#endif
