// The Windows test camera as its tests see it: the devices that its DllRegisterServer lists in
// DirectShow's video input category, the values its controls start from, and the entries that
// report what happened inside the DLL.
#pragma once

#include <windows.h>

namespace zul::test_camera {

// The cameras the server registers, in the category's instance keys. A camera with a device path
// is also a device node of the imaging class (ROOT\ZULTESTCAMERA\000n) with its friendly name and
// manufacturer, as SetupAPI lists hardware; the software source has neither path nor node.
struct Device {
  const wchar_t* friendlyName;
  const wchar_t* devicePath;    // null: none written
  const wchar_t* manufacturer;  // of the device node
};
inline constexpr Device kDevices[] = {
    {L"Zul Test Camera",
     L"\\\\?\\root#zul_test_camera#0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
     L"Zul Test Devices"},
    {L"Zul Second Camera",
     L"\\\\?\\root#zul_test_camera#0001#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
     L"Zul Second Devices"},
    {L"Zul Software Source", nullptr, nullptr},
};

// One control of the camera: its range, step, default and capability flags, and the value and
// flags it reads before anything is written.
struct ControlDefinition {
  long property;
  long min, max, step, defaultValue, caps;
  long value, flags;
};
// IAMCameraControl: privacy (8) and exposure (4). IAMVideoProcAmp: brightness (0), contrast (1),
// saturation (3). Flags: 1 automatic, 2 manual.
inline constexpr ControlDefinition kCameraControls[] = {
    {8, 0, 1, 1, 0, 2, 0, 2},
    {4, -11, -2, 1, -6, 3, -6, 1},
};
inline constexpr ControlDefinition kVideoProcAmps[] = {
    {0, 0, 255, 1, 128, 3, 128, 1},
    {1, 0, 100, 1, 50, 2, 50, 2},
    {3, 0, 200, 2, 100, 2, 100, 2},
};
// The flash (kernel-streaming set PROPSETID_VIDCAP_CAMERACONTROL_FLASH) starts off, manual.
inline constexpr unsigned long kFlashMode = 0;
inline constexpr unsigned long kFlashCapabilities = 2;

// The capture pin's formats (IAMStreamConfig), all video info headers.
struct Format {
  DWORD fourcc;
  LONG width, height;
  WORD bitCount;
};
inline constexpr Format kFormats[] = {
    {MAKEFOURCC('Y', 'U', 'Y', '2'), 640, 480, 16},
    {MAKEFOURCC('Y', 'U', 'Y', '2'), 1280, 720, 16},
    {MAKEFOURCC('M', 'J', 'P', 'G'), 1920, 1080, 24},
};

}  // namespace zul::test_camera

extern "C" {
// The server's COM objects alive now: filters, property pages, class factories, enumerators.
LONG TestCameraLiveObjects();
// How often a property page was handed a filter (the frame's SetObjects).
LONG TestCameraPagesGiven();
// How often the property page was shown, and the name (QueryFilterInfo) of the filter it was
// shown for the last time, copied into name (capacity in wide characters).
LONG TestCameraPagesShown(WCHAR* name, UINT capacity);
}
