// The behaviour probe: media framework calls whose answers the library relies on, each printed as
// one `call arguments -> result` line, so that the output of a build against the platform
// (Linux) can be compared with that of a build against the Windows SDK run under Wine.
#include <cstdio>
#include <initializer_list>

#include "values.h"

namespace {

unsigned long long bits(HRESULT hr) { return static_cast<unsigned long long>(hr) & 0xFFFFFFFFu; }

void line(const char* call, HRESULT hr) { std::printf("%s -> 0x%08llX\n", call, bits(hr)); }

template <class... Values>
void line(const char* call, HRESULT hr, const char* format, Values... values) {
  std::printf("%s -> 0x%08llX ", call, bits(hr));
  std::printf(format, values...);
  std::printf("\n");
}

struct Format {
  const char* name;
  GUID subtype;
};
// Every video subtype the platform headers name (generated from them).
const Format kFormats[] = {
#include "formats.inc"
};

const DWORD kWidths[] = {1, 2, 3, 4, 640, 641};

void strides() {
  char call[128];
  for (const Format& f : kFormats) {
    for (DWORD width : kWidths) {
      LONG stride = 12345;
      const HRESULT hr = MFGetStrideForBitmapInfoHeader(f.subtype.Data1, width, &stride);
      std::snprintf(call, sizeof call, "MFGetStrideForBitmapInfoHeader %s %lu", f.name,
                    static_cast<unsigned long>(width));
      if (SUCCEEDED(hr))
        line(call, hr, "%ld", static_cast<long>(stride));
      else
        line(call, hr);
    }
    for (DWORD width : {DWORD{3}, DWORD{640}}) {
      for (DWORD height : {DWORD{3}, DWORD{480}}) {
        UINT32 size = 12345;
        const HRESULT hr = MFCalculateImageSize(f.subtype, width, height, &size);
        std::snprintf(call, sizeof call, "MFCalculateImageSize %s %lux%lu", f.name,
                      static_cast<unsigned long>(width), static_cast<unsigned long>(height));
        line(call, hr, "%lu", static_cast<unsigned long>(size));
      }
    }
  }
}

// Each call runs before its results are printed.
#define PROBE(call, expression, ...)               \
  do {                                             \
    const HRESULT probed = (expression);           \
    line(call, probed __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

void memoryBuffer() {
  IMFMediaBuffer* buffer = nullptr;
  PROBE("MFCreateMemoryBuffer 100", MFCreateMemoryBuffer(100, &buffer));
  DWORD max = 0, current = 7;
  PROBE("flat GetMaxLength", buffer->GetMaxLength(&max), "%lu", static_cast<unsigned long>(max));
  PROBE("flat GetCurrentLength", buffer->GetCurrentLength(&current), "%lu",
        static_cast<unsigned long>(current));
  PROBE("flat Unlock unlocked", buffer->Unlock());
  BYTE* data = nullptr;
  BYTE* again = nullptr;
  max = current = 7;
  PROBE("flat Lock", buffer->Lock(&data, &max, &current), "max %lu current %lu",
        static_cast<unsigned long>(max), static_cast<unsigned long>(current));
  PROBE("flat Lock nested", buffer->Lock(&again, nullptr, nullptr), "same %d", again == data);
  PROBE("flat Unlock 1", buffer->Unlock());
  PROBE("flat Unlock 2", buffer->Unlock());
  PROBE("flat Unlock 3", buffer->Unlock());
  PROBE("flat SetCurrentLength 101", buffer->SetCurrentLength(101));
  PROBE("flat SetCurrentLength 100", buffer->SetCurrentLength(100));
  IMF2DBuffer* twoD = nullptr;
  PROBE("flat QueryInterface IMF2DBuffer",
        buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&twoD)));
  buffer->Release();
}

// A 2-D buffer's pitch and lengths are the implementation's to choose (rows may be padded): the
// lines say what a caller may rely on, the orientation and that the image fits.
void twoDBuffer(const char* name, DWORD fourcc, DWORD width, DWORD height, BOOL bottomUp) {
  char call[160];
  auto say = [&](const char* what) {
    std::snprintf(call, sizeof call, "2D %s %lux%lu%s %s", name, static_cast<unsigned long>(width),
                  static_cast<unsigned long>(height), bottomUp ? " bottom-up" : "", what);
    return call;
  };
  IMFMediaBuffer* buffer = nullptr;
  HRESULT hr = MFCreate2DMediaBuffer(width, height, fourcc, bottomUp, &buffer);
  line(say("MFCreate2DMediaBuffer"), hr);
  if (FAILED(hr)) return;
  IMF2DBuffer* twoD = nullptr;
  PROBE(say("QueryInterface IMF2DBuffer"),
        buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&twoD)));
  LONG minimum = 0;
  MFGetStrideForBitmapInfoHeader(fourcc, width, &minimum);
  if (minimum < 0) minimum = -minimum;
  DWORD max = 0, current = 0, contiguous = 0;
  PROBE(say("GetContiguousLength"), twoD->GetContiguousLength(&contiguous), "%lu",
        static_cast<unsigned long>(contiguous));
  PROBE(say("GetMaxLength"), buffer->GetMaxLength(&max), "holds the image %d", max >= contiguous);
  PROBE(say("GetCurrentLength"), buffer->GetCurrentLength(&current), "%lu",
        static_cast<unsigned long>(current));

  BYTE* scanline0 = nullptr;
  LONG pitch = 12345;
  PROBE(say("GetScanline0AndPitch unlocked"), twoD->GetScanline0AndPitch(&scanline0, &pitch));
  PROBE(say("Unlock2D unlocked"), twoD->Unlock2D());
  PROBE(say("Unlock unlocked"), buffer->Unlock());

  BYTE* data = nullptr;
  PROBE(say("Lock"), buffer->Lock(&data, &max, &current), "holds the image %d current %lu",
        max >= contiguous, static_cast<unsigned long>(current));
  PROBE(say("Lock2D while locked"), twoD->Lock2D(&scanline0, &pitch));
  PROBE(say("Unlock"), buffer->Unlock());

  pitch = 12345;
  PROBE(say("Lock2D"), twoD->Lock2D(&scanline0, &pitch), "pitch %s, rows fit %d",
        pitch < 0 ? "negative" : "positive", (pitch < 0 ? -pitch : pitch) >= minimum);
  BYTE* scanline0Again = nullptr;
  LONG pitchAgain = 12345;
  PROBE(say("Lock2D nested"), twoD->Lock2D(&scanline0Again, &pitchAgain), "same %d",
        scanline0Again == scanline0 && pitchAgain == pitch);
  LONG reported = 12345;
  BYTE* reportedLine = nullptr;
  PROBE(say("GetScanline0AndPitch locked"), twoD->GetScanline0AndPitch(&reportedLine, &reported),
        "same %d", reportedLine == scanline0 && reported == pitch);
  BOOL isContiguous = 7;
  PROBE(say("IsContiguousFormat"), twoD->IsContiguousFormat(&isContiguous), "%d",
        isContiguous == (pitch == minimum || pitch == -minimum));
  BYTE* flat = nullptr;
  PROBE(say("Lock while 2-D locked"), buffer->Lock(&flat, nullptr, nullptr));
  if (flat) buffer->Unlock();
  PROBE(say("Unlock2D 1"), twoD->Unlock2D());
  PROBE(say("Unlock2D 2"), twoD->Unlock2D());
  PROBE(say("Unlock2D 3"), twoD->Unlock2D());
  twoD->Release();
  buffer->Release();
}

void mediaType() {
  IMFMediaType* type = nullptr;
  PROBE("MFCreateMediaType", MFCreateMediaType(&type));
  UINT32 value = 7;
  PROBE("GetUINT32 missing", type->GetUINT32(MF_MT_FRAME_RATE, &value), "%lu",
        static_cast<unsigned long>(value));
  GUID guid = GUID_NULL;
  PROBE("GetGUID missing", type->GetGUID(MF_MT_SUBTYPE, &guid));
  PROBE("SetGUID", type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12));
  PROBE("GetGUID", type->GetGUID(MF_MT_SUBTYPE, &guid), "same %d",
        IsEqualGUID(guid, MFVideoFormat_NV12) ? 1 : 0);
  PROBE("GetUINT32 of a GUID", type->GetUINT32(MF_MT_SUBTYPE, &value));
  PROBE("SetUINT64 frame size", type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{641} << 32) | 3));
  UINT32 count = 0;
  PROBE("GetCount", type->GetCount(&count), "%lu", static_cast<unsigned long>(count));
  GUID major = GUID_NULL;
  PROBE("GetMajorType unset", type->GetMajorType(&major));
  type->Release();
}

}  // namespace

int main() {
  line("MFStartup", MFStartup(MF_VERSION, MFSTARTUP_FULL));
  strides();
  memoryBuffer();
  const DWORD rgb32 = MFVideoFormat_RGB32.Data1, yuy2 = MFVideoFormat_YUY2.Data1,
              nv12 = MFVideoFormat_NV12.Data1;
  for (DWORD width : {DWORD{3}, DWORD{641}}) {
    twoDBuffer("RGB32", rgb32, width, 3, FALSE);
    twoDBuffer("RGB32", rgb32, width, 3, TRUE);
    twoDBuffer("YUY2", yuy2, width, 3, FALSE);
    twoDBuffer("NV12", nv12, width, 4, FALSE);
  }
  twoDBuffer("NV12", nv12, 640, 4, TRUE);
  mediaType();
  line("MFShutdown", MFShutdown());
  return 0;
}
