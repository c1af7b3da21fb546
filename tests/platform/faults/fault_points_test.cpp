// The list of fault-point names against the platform's checks, and the calls a description can
// fail: each fails once with the described HRESULT, then works again.
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/kernel.h>
#include <zulplatform/mf.h>
#include <zulplatform/mf_capture.h>
#include <zulplatform/platform.h>

#include "faults/fault_names.h"
#include "support/live_object_check.h"
#include "support/reader_callback.h"

namespace zul::platform {
namespace {

// The compiler checks that every check names a listed point; this checks the other way: a listed
// name that no platform source passes would be accepted in a description and never fire.
TEST(FaultPointNames, EachIsCheckedByAPlatformSource) {
  std::string sources;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ZUL_PLATFORM_DIR)) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream file(entry.path());
    sources += std::string(std::istreambuf_iterator<char>(file), {});
  }
  ASSERT_FALSE(sources.empty());
  for (std::string_view name : kFaultPointNames)
    EXPECT_NE(sources.find("\"" + std::string(name) + "\""), std::string::npos) << name;
}

TEST(FaultPointNames, NearestNameForAMisspelling) {
  EXPECT_EQ(nearestFaultPointName("IAMVideoProcAmp::set"), "IAMVideoProcAmp::Set");
  EXPECT_EQ(nearestFaultPointName("MFStartUp"), "MFStartup");
  EXPECT_EQ(nearestFaultPointName(""), nearestFaultPointName(""));  // some name, no crash
}

struct FailingCall {
  std::string call;              // the fault point
  std::function<HRESULT()> run;  // makes the call once, releasing what it obtained
};
void PrintTo(const FailingCall& c, std::ostream* os) { *os << c.call; }

constexpr HRESULT kInjected = static_cast<HRESULT>(0x80070005);

class DescribedFault : public zul::test::LiveObjectTest,
                       public ::testing::WithParamInterface<FailingCall> {
 protected:
  void TearDown() override {
    PlatformLoadMachine("{}", nullptr, nullptr, 0);
    LiveObjectTest::TearDown();
  }
};

TEST_P(DescribedFault, FailsOnceThenWorks) {
  const std::string json = std::string(R"({"cameras":[{"name":"Cam","formats":[)") +
                           R"({"subtype":"YUY2","width":64,"height":48}]}],"faults":[{"call":")" +
                           GetParam().call + R"(","hr":"0x80070005","times":1}]})";
  char error[256] = {};
  ASSERT_EQ(PlatformLoadMachine(json.c_str(), "fault.json", error, sizeof error), S_OK) << error;

  EXPECT_EQ(GetParam().run(), kInjected);
  EXPECT_EQ(GetParam().run(), S_OK) << "the retry succeeds";
}

HRESULT startAndShutDown() {
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (SUCCEEDED(hr)) hr = MFShutdown();
  return hr;
}

HRESULT shutDownAfterStart() {
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) return E_UNEXPECTED;
  const HRESULT hr = MFShutdown();
  if (FAILED(hr)) MFShutdown();  // the failed shutdown undid nothing
  return hr;
}

// The kernel's module calls fail as a null handle or FALSE with the Win32 code as the last error.
HRESULT loadAndFree() {
  HMODULE module = LoadLibraryW(u"libc.so.6");
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  FreeLibrary(module);
  return S_OK;
}

HRESULT lookUp() {
  HMODULE module = LoadLibraryW(u"libc.so.6");
  if (module == nullptr) return E_UNEXPECTED;
  const FARPROC proc = GetProcAddress(module, "malloc");
  const DWORD error = GetLastError();
  FreeLibrary(module);
  return proc != nullptr ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT freeAfterLoad() {
  HMODULE module = LoadLibraryW(u"libc.so.6");
  if (module == nullptr) return E_UNEXPECTED;
  if (FreeLibrary(module)) return S_OK;
  const DWORD error = GetLastError();
  FreeLibrary(module);  // the failed call kept the load
  return HRESULT_FROM_WIN32(error);
}

HRESULT lockFlat() {
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(MFCreateMemoryBuffer(16, buffer.put()))) return E_UNEXPECTED;
  BYTE* data = nullptr;
  const HRESULT hr = buffer->Lock(&data, nullptr, nullptr);
  if (SUCCEEDED(hr)) buffer->Unlock();
  return hr;
}

HRESULT lock2D() {
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(MFCreate2DMediaBuffer(64, 48, MFVideoFormat_YUY2.Data1, FALSE, buffer.put())))
    return E_UNEXPECTED;
  ComPtr<IMF2DBuffer> twoD;
  if (FAILED(buffer->QueryInterface(IID_IMF2DBuffer, twoD.putVoid()))) return E_UNEXPECTED;
  BYTE* row = nullptr;
  LONG pitch = 0;
  const HRESULT hr = twoD->Lock2D(&row, &pitch);
  if (SUCCEEDED(hr)) twoD->Unlock2D();
  return hr;
}

// A synchronous reader on the camera (asynchronous with `callback`), as `subtype` at 64x48, and
// the result of its first read (its request, for an asynchronous one). `check`, when given, runs
// on the reader before the read and ends the run when it fails.
HRESULT readFirstFrame(const GUID& subtype,
                       const std::function<HRESULT(IMFSourceReader*)>& check = nullptr,
                       IMFSourceReaderCallback* callback = nullptr) {
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) return E_UNEXPECTED;
  HRESULT hr;
  {
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    ComPtr<IMFAttributes> attributes;
    hr = MFCreateAttributes(attributes.put(), 2);
    if (SUCCEEDED(hr))
      hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                               MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (SUCCEEDED(hr)) hr = MFEnumDeviceSources(attributes.get(), &devices, &count);
    ComPtr<IMFMediaSource> source;
    if (SUCCEEDED(hr)) hr = count == 1 ? S_OK : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = devices[0]->ActivateObject(IID_IMFMediaSource, source.putVoid());
    for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
    CoTaskMemFree(devices);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
    if (SUCCEEDED(hr) && callback != nullptr)
      hr = attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
    ComPtr<IMFSourceReader> reader;
    if (SUCCEEDED(hr))
      hr = MFCreateSourceReaderFromMediaSource(source.get(), attributes.get(), reader.put());
    if (SUCCEEDED(hr) && check) hr = check(reader.get());
    ComPtr<IMFMediaType> type;
    if (SUCCEEDED(hr)) hr = MFCreateMediaType(type.put());
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{64} << 32) | 48);
    if (SUCCEEDED(hr))
      hr = reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get());
    if (SUCCEEDED(hr) && callback != nullptr) {
      hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                              nullptr);
    } else if (SUCCEEDED(hr)) {
      DWORD flags = 0;
      ComPtr<IMFSample> sample;
      hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr,
                              sample.put());
    }
    if (source) source->Shutdown();
  }
  MFShutdown();
  return hr;
}

// The first asynchronous read starts the reader's delivery thread.
HRESULT requestFirstFrame() {
  struct Callback final : zul::test::ReaderCallbackBase {
    HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT, DWORD, DWORD, LONGLONG, IMFSample*) override {
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }
  } callback;  // outlives the reader: the last MFShutdown joins its delivery thread
  return readFirstFrame(MFVideoFormat_YUY2, nullptr, &callback);
}

const FailingCall kFailingCalls[] = {
    {"MFStartup", startAndShutDown},
    {"MFShutdown", shutDownAfterStart},
    {"LoadLibraryW", loadAndFree},
    {"GetProcAddress", lookUp},
    {"FreeLibrary", freeAfterLoad},
    {"IMFMediaBuffer::Lock", lockFlat},
    {"IMF2DBuffer::Lock2D", lock2D},
    {"Camera::openStream", [] { return readFirstFrame(MFVideoFormat_YUY2); }},
    {"FrameConverter::toRgb32", [] { return readFirstFrame(MFVideoFormat_RGB32); }},
    {"SourceReader::startDelivery", requestFirstFrame},
};

std::string caseName(const std::string& call) {
  std::string name;
  for (char c : call)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Calls, DescribedFault, ::testing::ValuesIn(kFailingCalls),
                         [](const auto& param) { return caseName(param.param.call); });

// Each setter of a store from MFCreateAttributes and of a type from MFCreateMediaType.
struct Setter {
  const char* name;
  std::function<HRESULT(IMFAttributes*)> set;
};

const Setter kSetters[] = {
    {"SetItem",
     [](IMFAttributes* a) {
       PROPVARIANT v{};
       v.vt = VT_UI4;
       v.ulVal = 7;
       return a->SetItem(MF_MT_SAMPLE_SIZE, v);
     }},
    {"SetUINT32", [](IMFAttributes* a) { return a->SetUINT32(MF_MT_SAMPLE_SIZE, 7); }},
    {"SetUINT64", [](IMFAttributes* a) { return a->SetUINT64(MF_MT_FRAME_SIZE, 7); }},
    {"SetDouble", [](IMFAttributes* a) { return a->SetDouble(MF_MT_USER_DATA, 0.5); }},
    {"SetGUID", [](IMFAttributes* a) { return a->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); }},
    {"SetString", [](IMFAttributes* a) { return a->SetString(MF_MT_USER_DATA, u"text"); }},
    {"SetBlob",
     [](IMFAttributes* a) {
       const UINT8 bytes[] = {1, 2, 3};
       return a->SetBlob(MF_MT_USER_DATA, bytes, sizeof bytes);
     }},
    {"SetUnknown",
     [](IMFAttributes* a) {
       ComPtr<IMFAttributes> other;
       if (FAILED(MFCreateAttributes(other.put(), 0))) return E_UNEXPECTED;
       return a->SetUnknown(MF_MT_USER_DATA, other.get());
     }},
};

std::vector<FailingCall> setterCalls() {
  std::vector<FailingCall> calls;
  for (const Setter& setter : kSetters) {
    calls.push_back({std::string("IMFAttributes::") + setter.name, [set = setter.set] {
                       ComPtr<IMFAttributes> store;
                       if (FAILED(MFCreateAttributes(store.put(), 1))) return E_UNEXPECTED;
                       return set(store.get());
                     }});
    calls.push_back({std::string("IMFMediaType::") + setter.name, [set = setter.set] {
                       ComPtr<IMFMediaType> type;
                       if (FAILED(MFCreateMediaType(type.put()))) return E_UNEXPECTED;
                       return set(type.get());
                     }});
  }
  return calls;
}

INSTANTIATE_TEST_SUITE_P(Setters, DescribedFault, ::testing::ValuesIn(setterCalls()),
                         [](const auto& param) { return caseName(param.param.call); });

// The types the reader builds and hands out check no setter's point: those calls have their own
// (GetNativeMediaType, GetCurrentMediaType), and a host's setter fault must not fail them.
TEST_F(DescribedFault, ThePlatformsOwnTypesCheckNoSetterPoint) {
  std::string faults;
  for (const Setter& setter : kSetters)
    faults += std::string(faults.empty() ? "" : ",") + R"({"call":"IMFMediaType::)" + setter.name +
              R"(","after":3})";
  const std::string json = R"({"cameras":[{"name":"Cam","formats":[)"
                           R"({"subtype":"YUY2","width":64,"height":48}]}],"faults":[)" +
                           faults + "]}";
  char error[256] = {};
  ASSERT_EQ(PlatformLoadMachine(json.c_str(), "fault.json", error, sizeof error), S_OK) << error;

  // The check reads the reader's types; the host's own type after it has its few setter calls
  // let through, so that the read runs.
  const HRESULT hr = readFirstFrame(MFVideoFormat_YUY2, [](IMFSourceReader* reader) {
    ComPtr<IMFMediaType> native, current;
    HRESULT result = reader->GetNativeMediaType(0, 0, native.put());
    if (SUCCEEDED(result)) result = reader->GetCurrentMediaType(0, current.put());
    return result;
  });
  EXPECT_EQ(hr, S_OK);
}

}  // namespace
}  // namespace zul::platform
