// libzulcamera: the interfaces, identifiers and exported functions that a host compiles against.
#pragma once

// The system's declarations the interfaces use (IUnknown, HRESULT, WCHAR, the media framework's
// samples, buffers and types) and the services a host calls beside them: on Windows the SDK's, on
// Linux those of the platform layer, which provides the same services under the same names.
#if defined(_WIN32)
#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#else
#include <zulplatform/com.h>
#include <zulplatform/etw.h>
#include <zulplatform/kernel.h>
#include <zulplatform/mf.h>
#include <zulplatform/mf_capture.h>
#include <zulplatform/platform.h>
#include <zulplatform/types.h>
#endif

// The C calling convention of the exports and of SampleCallback, said explicitly on Windows so that
// a host compiled with another default (Visual C++'s /Gz) still calls them correctly.
#if defined(_WIN32)
#define ZULCAMERA_CDECL __cdecl
#else
#define ZULCAMERA_CDECL
#endif

// A wide-string literal of WCHAR, for text the interfaces take: UTF-16 on both systems, wchar_t
// on Windows and char16_t on Linux (ZULCAMERA_TEXT("Integrated Camera")).
#if defined(_WIN32)
#define ZULCAMERA_TEXT(literal) L##literal
#else
#define ZULCAMERA_TEXT(literal) u##literal
#endif

// ---- Interface identifiers
// -----------------------------------------------------------------------

inline constexpr IID IID_IBufferLock = {
    0xBE660B75, 0x1315, 0x4A97, {0x82, 0x97, 0x1E, 0x67, 0x8E, 0x28, 0x95, 0x3D}};
inline constexpr IID IID_ICameraDs = {
    0x91B64872, 0x05C4, 0x405F, {0x92, 0x66, 0xB7, 0xAA, 0xFF, 0x00, 0x0A, 0x35}};
inline constexpr IID IID_ICameraMf = {
    0x5B57A953, 0xD677, 0x4073, {0xB6, 0x4B, 0x78, 0xBD, 0x27, 0x0E, 0x56, 0xCB}};
inline constexpr IID IID_IWebcamWrapper = {
    0x9ADA3F32, 0xE5F5, 0x415E, {0xA1, 0x20, 0x2A, 0xB0, 0xAA, 0xA7, 0x00, 0xC0}};

// ---- Frames
// --------------------------------------------------------------------------------------

// The host's per-frame function: the arguments of IMFSourceReaderCallback::OnReadSample. A success
// result asks for the next frame; a failure ends the reading. The sample may be null (a stream
// tick) and is not owned by the callee. It runs on the capture's own delivery thread (one per
// capture, never the thread that called StartCapture), one call at a time for a capture, with the
// capture's source lock held; a call that blocks holds up its own capture's frames only.
typedef HRESULT(ZULCAMERA_CDECL* SampleCallback)(HRESULT status, DWORD streamIndex,
                                                 DWORD streamFlags, LONGLONG timestamp,
                                                 IMFSample* sample);

// ---- Interfaces
// ----------------------------------------------------------------------------------

// Direct access to a video frame's pixels: the top row and the stride.
struct IBufferLock : IUnknown {
  virtual HRESULT Lock(LONG defaultStride, DWORD heightInPixels, BYTE** scanLine0,
                       LONG* stride) = 0;
  virtual void Unlock() = 0;

 protected:
  ~IBufferLock() = default;
};

// One camera through DirectShow, named by its friendly name. One object is used by one host
// thread at a time: the object does not serialise calls on itself (Initialize racing another call
// on the same object is the host's fault), so a host sharing it between threads serialises them.
struct ICameraDs : IUnknown {
  virtual HRESULT Initialize(const WCHAR* friendlyName) = 0;
  virtual HRESULT IsSystemCamera(const WCHAR* friendlyName, BOOL* found, WCHAR* devicePath,
                                 UINT32 capacity) = 0;
  virtual HRESULT SetPrivacy(LONG value) = 0;
  virtual HRESULT GetPrivacy(LONG* value, LONG* flags) = 0;
  virtual HRESULT SetBrightness(LONG value) = 0;
  virtual HRESULT GetBrightness(LONG* value, LONG* flags) = 0;
  virtual HRESULT SetContrast(LONG value) = 0;
  virtual HRESULT GetContrast(LONG* value, LONG* flags) = 0;
  virtual HRESULT SetSaturation(LONG value) = 0;
  virtual HRESULT GetSaturation(LONG* value, LONG* flags) = 0;
  virtual HRESULT SetExposure(LONG value) = 0;
  virtual HRESULT GetExposure(LONG* value, LONG* flags) = 0;
  virtual HRESULT SetFlash(LONG mode) = 0;
  virtual HRESULT GetFlash(LONG* mode, LONG* flags) = 0;
  virtual HRESULT GetBrightnessRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                     LONG* capsFlags) = 0;
  virtual HRESULT GetContrastRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                   LONG* capsFlags) = 0;
  virtual HRESULT GetSaturationRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                     LONG* capsFlags) = 0;
  virtual HRESULT GetExposureRange(LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                   LONG* capsFlags) = 0;
  virtual HRESULT GetDeviceManufacturer(const WCHAR* friendlyName, WCHAR* manufacturer,
                                        UINT32 capacity) = 0;
  virtual HRESULT ProbeCaptureFormats(const WCHAR* friendlyName) = 0;
  virtual HRESULT LaunchPropertiesFrame() = 0;
  virtual HRESULT Uninitialize() = 0;

 protected:
  ~ICameraDs() = default;
};

// Frame capture through the media framework from a camera named by its friendly name.
// Threads: one object is used by one host thread at a time (the object does not serialise calls
// on itself; a host sharing it between threads serialises them, Initialize included). StopCapture
// and the last Release wait for the callback that is running, if any (and for no later one), so a
// host must not hold a lock its callback needs while it stops; and two callbacks that each stop
// the other's capture deadlock, each waiting for the other to return. StopCapture may be called
// from inside the capture's own callback; once it has returned no frame reaches the callback.
struct ICameraMf : IUnknown {
  virtual HRESULT Initialize(INT32 width, INT32 height, SampleCallback callback) = 0;
  virtual HRESULT StartCapture(const WCHAR* friendlyName) = 0;
  virtual HRESULT StopCapture() = 0;
  virtual HRESULT IsSystemCamera(const WCHAR* friendlyName, BOOL* found) = 0;
  virtual HRESULT MfDumpCameraInfo(INT_PTR unused) = 0;

 protected:
  ~ICameraMf() = default;
};

// The camera vendor's library (CamDll.dll), loaded at run time. A "word" is pointer-sized.
struct IWebcamWrapper : IUnknown {
  virtual HRESULT Initialize(INT_PTR value) = 0;
  virtual HRESULT RenderWebcam() = 0;
  virtual HRESULT SetPrivacy(INT32 state) = 0;
  virtual HRESULT GetPrivacyStatus(INT32* status) = 0;
  virtual INT32 QueryPrivacyStatus() = 0;
  virtual HRESULT SetupVideoWindow(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) = 0;
  virtual BOOL IsInitialized() = 0;
  virtual BOOL IsPrivacySupported() = 0;
  virtual HRESULT GetContrastRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) = 0;
  virtual HRESULT GetBrightnessRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) = 0;
  virtual HRESULT GetSaturationRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d) = 0;
  virtual HRESULT GetExposureRange(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d, INT_PTR e) = 0;
  virtual HRESULT SetContrast(INT_PTR value) = 0;
  virtual HRESULT SetBrightness(INT_PTR value) = 0;
  virtual HRESULT SetSaturation(INT_PTR value) = 0;
  virtual HRESULT SetExposure(INT_PTR value) = 0;
  virtual HRESULT GetContrastStatus(INT_PTR value) = 0;
  virtual HRESULT GetBrightnessStatus(INT_PTR value) = 0;
  virtual HRESULT GetSaturationStatus(INT_PTR value) = 0;
  virtual HRESULT GetExposureStatus(INT_PTR value) = 0;
  virtual HRESULT SetPrivacyStatus(INT32 state) = 0;
  virtual void Uninitialize() = 0;

 protected:
  ~IWebcamWrapper() = default;
};

// ---- Exports
// -------------------------------------------------------------------------------------

extern "C" {
HRESULT ZULCAMERA_CDECL CreateBufferLockInstance(IMFMediaBuffer* buffer, IBufferLock** out);
HRESULT ZULCAMERA_CDECL CreateCameraDsInstance(ICameraDs** out);
HRESULT ZULCAMERA_CDECL CreateCameraMfInstance(ICameraMf** out);
HRESULT ZULCAMERA_CDECL CreateWebcamWrapperInstance(IWebcamWrapper** out);
HRESULT ZULCAMERA_CDECL GetDefaultImageStride(IMFMediaType* type, LONG* stride);
}
