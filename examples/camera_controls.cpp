// Reads and sets a camera's controls with ICameraDs: Initialize binds the camera by its friendly
// name, each Get returns the value and its flags (1 automatic, 2 manual), a range call gives
// min, max, step and default, and a Set outside the range fails with E_INVALIDARG.
// Usage: camera_controls [CAMERA_NAME]  (default "Integrated Camera", ZULCAM_MACHINE=virtual).
#include <cstdio>
#include <string>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

int main(int argc, char** argv) {
  std::basic_string<WCHAR> name;
  for (const char* c = argc > 1 ? argv[1] : "Integrated Camera"; *c; ++c)
    name += static_cast<WCHAR>(static_cast<unsigned char>(*c));  // ASCII names

  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  int status = 1;
  {
    ComPtr<ICameraDs> camera;
    HRESULT hr = CreateCameraDsInstance(camera.put());
    if (SUCCEEDED(hr)) hr = camera->Initialize(name.c_str());
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;
    if (SUCCEEDED(hr)) hr = camera->GetBrightnessRange(&min, &max, &step, &def, &caps);
    if (SUCCEEDED(hr)) hr = camera->GetBrightness(&value, &flags);
    if (SUCCEEDED(hr)) {
      std::printf("brightness %d (range %d..%d, step %d, default %d, flags 0x%X)\n",
                  static_cast<int>(value), static_cast<int>(min), static_cast<int>(max),
                  static_cast<int>(step), static_cast<int>(def), static_cast<unsigned>(flags));
      hr = camera->SetBrightness(def + step);
    }
    if (SUCCEEDED(hr)) hr = camera->GetBrightness(&value, &flags);
    if (SUCCEEDED(hr)) {
      std::printf("brightness now %d\n", static_cast<int>(value));
      const HRESULT outside = camera->SetBrightness(max + 1);
      std::printf("brightness %d: 0x%08X\n", static_cast<int>(max + 1),
                  static_cast<unsigned>(outside));
      if (outside == E_INVALIDARG) status = 0;
    }
    if (FAILED(hr)) std::fprintf(stderr, "failed: 0x%08X\n", static_cast<unsigned>(hr));
    if (camera) camera->Uninitialize();
  }
  CoUninitialize();
  return status;
}
