// A host program: includes only the public header, links with `pkg-config --libs zulcamera`.
// It listens to the library's trace, locks a flat and a two-dimensional media buffer, and asks
// for the default stride of a video media type.
#include <cstdio>

#include <zulcamera/zulcamera.h>

namespace {

// {A9DE734B-2187-46A4-A298-2052D21C974A}: the library's trace provider.
constexpr GUID kLibraryProvider = {
    0xA9DE734B, 0x2187, 0x46A4, {0xA2, 0x98, 0x20, 0x52, 0xD2, 0x1C, 0x97, 0x4A}};

void countEvent(void* context, const EVENT_DESCRIPTOR*, ULONG, const EVENT_DATA_DESCRIPTOR*) {
  ++*static_cast<int*>(context);
}

bool check(HRESULT hr, const char* what) {
  if (FAILED(hr)) std::fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  return SUCCEEDED(hr);
}

// Locks the buffer as a 640x480 YUY2 image and prints the top row's offset and the stride.
bool lockAndReport(IMFMediaBuffer* buffer, LONG defaultStride, const char* kind) {
  IBufferLock* lock = nullptr;
  if (!check(CreateBufferLockInstance(buffer, &lock), "CreateBufferLockInstance")) return false;
  BYTE* scanLine0 = nullptr;
  LONG stride = 0;
  const bool ok = check(lock->Lock(defaultStride, 480, &scanLine0, &stride), "IBufferLock::Lock");
  if (ok) {
    std::printf("%s buffer: stride %d, first pixel byte %u\n", kind, static_cast<int>(stride),
                static_cast<unsigned>(scanLine0[0]));
    lock->Unlock();
  }
  lock->Release();
  return ok;
}

}  // namespace

int main() {
  int events = 0;
  TRACEHANDLE session = 0;
  if (StartTraceSession(&kLibraryProvider, TRACE_LEVEL_VERBOSE, 0x2, 0, countEvent, &events,
                        &session) != ERROR_SUCCESS) {
    std::fprintf(stderr, "could not start a trace session\n");
    return 1;
  }

  bool ok = check(MFStartup(MF_VERSION, MFSTARTUP_FULL), "MFStartup");

  IMFMediaType* type = nullptr;
  LONG defaultStride = 0;
  if (ok && check(MFCreateMediaType(&type), "MFCreateMediaType")) {
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{640} << 32) | 480);
    ok = check(GetDefaultImageStride(type, &defaultStride), "GetDefaultImageStride");
    type->Release();
    std::printf("default stride of YUY2 640x480: %d\n", static_cast<int>(defaultStride));
  }

  IMFMediaBuffer* flat = nullptr;
  if (ok && check(MFCreateMemoryBuffer(640 * 2 * 480, &flat), "MFCreateMemoryBuffer")) {
    ok = lockAndReport(flat, defaultStride, "flat");
    flat->Release();
  }
  IMFMediaBuffer* planar = nullptr;
  if (ok && check(MFCreate2DMediaBuffer(640, 480, MFVideoFormat_YUY2.Data1, FALSE, &planar),
                  "MFCreate2DMediaBuffer")) {
    ok = lockAndReport(planar, defaultStride, "2-D");
    planar->Release();
  }

  MFShutdown();
  StopTraceSession(session);
  std::printf("platform objects still alive: %u\n", static_cast<unsigned>(PlatformLiveObjects()));
  return ok && PlatformLiveObjects() == 0 ? 0 : 1;
}
