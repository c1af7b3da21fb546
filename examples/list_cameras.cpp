// Lists the video capture devices as a host does: MFStartup, MFEnumDeviceSources with the video
// capture source type, each device's friendly name and symbolic link, and CoTaskMemFree for
// every string and the array. Run with ZULCAM_MACHINE=virtual to see the built-in camera.
#include <cstdio>
#include <string>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

namespace {

// UTF-16 to UTF-8, for printing (the names here are ASCII or BMP text).
std::string utf8(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) {
    const char32_t c = *text;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A string attribute of a device; the platform allocates it, the caller frees it.
std::string readString(IMFActivate* device, const GUID& key) {
  WCHAR* text = nullptr;
  UINT32 length = 0;
  if (FAILED(device->GetAllocatedString(key, &text, &length))) return "?";
  std::string value = utf8(text);
  CoTaskMemFree(text);
  return value;
}

}  // namespace

int main() {
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) return 1;
  int status = 0;
  {
    ComPtr<IMFAttributes> attributes;
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFCreateAttributes(attributes.put(), 1);
    if (SUCCEEDED(hr))
      hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                               MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (SUCCEEDED(hr)) hr = MFEnumDeviceSources(attributes.get(), &devices, &count);
    if (FAILED(hr)) {
      std::fprintf(stderr, "listing the cameras failed: 0x%08X\n", static_cast<unsigned>(hr));
      status = 1;
    }
    std::printf("%u camera(s)\n", static_cast<unsigned>(count));
    for (UINT32 i = 0; i < count; ++i) {
      std::printf(
          "%u: %s\n   %s\n", static_cast<unsigned>(i + 1),
          readString(devices[i], MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME).c_str(),
          readString(devices[i], MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK).c_str());
      devices[i]->Release();
    }
    CoTaskMemFree(devices);
  }
  MFShutdown();
  return status;
}
