// Compiles against the public header alone and checks the published values a host relies on.
#include <cstdio>
#include <type_traits>

#include <zulcamera/zulcamera.h>

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(HRESULT) == 4 && std::is_signed_v<HRESULT>);
static_assert(std::is_same_v<WCHAR, char16_t>);
static_assert(sizeof(GUID) == 16);
static_assert(E_POINTER == static_cast<HRESULT>(0x80004003));
static_assert(HRESULT_FROM_WIN32(ERROR_INVALID_STATE) == static_cast<HRESULT>(0x8007139F));
static_assert(MF_VERSION == 0x00020070);
static_assert(MFVideoFormat_YUY2.Data1 == 0x32595559);
static_assert(MFVideoFormat_RGB32.Data1 == 0x16);

int main() {
  // A null out-pointer is refused before anything is allocated.
  if (CreateBufferLockInstance(nullptr, nullptr) != E_POINTER) return 1;
  if (CreateCameraDsInstance(nullptr) != E_POINTER) return 1;
  if (CreateCameraMfInstance(nullptr) != E_POINTER) return 1;
  if (CreateWebcamWrapperInstance(nullptr) != E_POINTER) return 1;
  std::puts("public header is self-sufficient");
  return 0;
}
