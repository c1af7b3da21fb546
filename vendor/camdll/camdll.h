/* CamDll.dll, the camera vendor's library: its 20 entry points (C calling convention). A word is
 * pointer-sized (intptr_t), so a word may carry a pointer; every result is a 32-bit HRESULT-style
 * code, negative on failure. docs/vendor-library.md gives the meaning of every word. */
#ifndef ZUL_VENDOR_CAMDLL_H
#define ZUL_VENDOR_CAMDLL_H

#include <stdint.h>

#if defined(_WIN32)
#define CAMDLL_API /* exported by CamDll.def */
#else
#define CAMDLL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

CAMDLL_API int32_t Initialize(intptr_t reserved);
CAMDLL_API int32_t GetCamCap(void);
CAMDLL_API int32_t InitializeVideo(void);
CAMDLL_API int32_t RenderWebcam(void);
CAMDLL_API int32_t SetPrivacy(int32_t state);
CAMDLL_API int32_t GetPrivacyStatus(int32_t* status);
CAMDLL_API int32_t SetupVideoWindow(intptr_t window, intptr_t width, intptr_t height,
                                    intptr_t flags);
CAMDLL_API int32_t GetContrastRange(intptr_t min, intptr_t max, intptr_t step,
                                    intptr_t defaultValue);
CAMDLL_API int32_t GetBrightnessRange(intptr_t min, intptr_t max, intptr_t step,
                                      intptr_t defaultValue);
CAMDLL_API int32_t GetSaturationRange(intptr_t min, intptr_t max, intptr_t step,
                                      intptr_t defaultValue);
CAMDLL_API int32_t GetExposureRange(intptr_t min, intptr_t max, intptr_t step,
                                    intptr_t defaultValue, intptr_t caps);
CAMDLL_API int32_t SetContrast(intptr_t value);
CAMDLL_API int32_t SetBrightness(intptr_t value);
CAMDLL_API int32_t SetSaturation(intptr_t value);
CAMDLL_API int32_t SetExposure(intptr_t value);
CAMDLL_API int32_t GetContrastStatus(intptr_t value);
CAMDLL_API int32_t GetBrightnessStatus(intptr_t value);
CAMDLL_API int32_t GetSaturationStatus(intptr_t value);
CAMDLL_API int32_t GetExposureStatus(intptr_t value);
CAMDLL_API int32_t CloseInterfaces(void);

#ifdef __cplusplus
}
#endif

#endif /* ZUL_VENDOR_CAMDLL_H */
