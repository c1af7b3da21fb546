// A process whose machine comes from ZULCAM_MACHINE sees the description's fault points from its
// very first platform call, before anything has listed a device. CTest runs each case in a fresh
// process, so each case's call is that process's first.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>
#include <zulplatform/etw.h>

namespace {

constexpr char kMachine[] = R"({
  "cameras": [ { "name": "Front" } ],
  "faults": [
    { "call": "EventRegister", "hr": "0x80070008" },
    { "call": "CoCreateInstance", "hr": "0x80070005",
      "clsid": "{E436EBB3-524F-11CE-9F53-0020AF0BA770}" },
    { "call": "ICreateDevEnum::CreateClassEnumerator", "hr": "0x8007001F" } ] })";

struct FirstCall {
  const char* name;
  std::function<HRESULT()> call;
  HRESULT expected;
};
void PrintTo(const FirstCall& c, std::ostream* os) { *os << c.name; }

HRESULT registerProvider() {
  constexpr GUID kProvider = {0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};
  REGHANDLE handle = 0;
  const ULONG status = EventRegister(&kProvider, nullptr, nullptr, &handle);
  if (status == ERROR_SUCCESS) EventUnregister(handle);
  return HRESULT_FROM_WIN32(status);
}

HRESULT createFilterGraph() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return E_UNEXPECTED;
  ComPtr<IUnknown> graph;
  const HRESULT hr =
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IUnknown, graph.putVoid());
  graph = nullptr;
  CoUninitialize();
  return hr;
}

HRESULT enumerateVideoInputs() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return E_UNEXPECTED;
  HRESULT hr;
  {
    ComPtr<ICreateDevEnum> devEnum;
    hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                          devEnum.putVoid());
    ComPtr<IEnumMoniker> monikers;
    if (SUCCEEDED(hr))
      hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0);
  }
  CoUninitialize();
  return hr;
}

class FirstPlatformCall : public ::testing::TestWithParam<FirstCall> {};

TEST_P(FirstPlatformCall, FailsAsTheConfiguredDescriptionSays) {
  // One file per case and process: CTest runs the cases (and the presets) at the same time.
  const std::string path = ::testing::TempDir() + "first_call_" + GetParam().name + "_" +
                           std::to_string(getpid()) + ".json";
  std::ofstream(path) << kMachine;
  setenv("ZULCAM_MACHINE", path.c_str(), 1);

  EXPECT_EQ(GetParam().call(), GetParam().expected);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Calls, FirstPlatformCall,
                         ::testing::Values(FirstCall{"EventRegister", registerProvider,
                                                     HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
                                           FirstCall{"CoCreateInstance", createFilterGraph,
                                                     E_ACCESSDENIED},
                                           FirstCall{"CreateClassEnumerator", enumerateVideoInputs,
                                                     HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
