// The list of fault-point names against the platform's checks, and the calls a description can
// fail: each fails once with the described HRESULT, then works again.
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <zulplatform/kernel.h>
#include <zulplatform/mf.h>
#include <zulplatform/platform.h>

#include "faults/fault_names.h"
#include "support/live_object_check.h"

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
  const char* call;              // the fault point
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

const FailingCall kFailingCalls[] = {
    {"MFStartup", startAndShutDown}, {"MFShutdown", shutDownAfterStart},
    {"LoadLibraryW", loadAndFree},   {"GetProcAddress", lookUp},
    {"FreeLibrary", freeAfterLoad},
};

INSTANTIATE_TEST_SUITE_P(Calls, DescribedFault, ::testing::ValuesIn(kFailingCalls),
                         [](const auto& param) {
                           std::string name;
                           for (const char* p = param.param.call; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace zul::platform
