// The one table of result codes: every code the library and the platform define or build (their
// HRESULT constants, each Win32 error as an HRESULT, every literal code) has a row, and each row's
// names mean the values the sources give them. PrintComError's line reads the table.
#include "zulcore/result_codes.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zulcore/zulcore.h"

namespace {

namespace fs = std::filesystem;

// The names and values that the sources give codes, and the literal codes they build.
struct SourceCodes {
  std::map<std::string, std::uint32_t> named;  // "E_POINTER", "HRESULT_FROM_WIN32(ERROR_BUSY)"
  std::set<std::uint32_t> literals;            // HResult(0x...) anywhere
};

std::uint32_t fromWin32(std::uint32_t error) {
  return error == 0 ? 0 : (error & 0xFFFF) | 0x80070000;
}

SourceCodes readSourceCodes() {
  static const std::regex hresultConstant(
      R"(constexpr\s+HRESULT\s+([A-Z][A-Z0-9_]+)\s*=\s*(?:HResult\()?(0x[0-9A-Fa-f]+|\d+))");
  static const std::regex win32Constant(R"(constexpr\s+DWORD\s+(ERROR_[A-Z0-9_]+)\s*=\s*(\d+))");
  static const std::regex literal(R"(HResult\((0x[0-9A-Fa-f]+)\))");
  SourceCodes codes;
  for (const char* folder : {"platform", "library", "zulcore", "vendor"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(ZUL_SOURCE_DIR) / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp") continue;
      std::ifstream file(entry.path());
      std::stringstream text;
      text << file.rdbuf();
      const std::string source = text.str();
      for (std::sregex_iterator m(source.begin(), source.end(), hresultConstant), end; m != end;
           ++m)
        codes.named[(*m)[1]] = static_cast<std::uint32_t>(std::stoul((*m)[2], nullptr, 0));
      for (std::sregex_iterator m(source.begin(), source.end(), win32Constant), end; m != end; ++m)
        codes.named["HRESULT_FROM_WIN32(" + std::string((*m)[1]) + ")"] =
            fromWin32(static_cast<std::uint32_t>(std::stoul((*m)[2])));
      for (std::sregex_iterator m(source.begin(), source.end(), literal), end; m != end; ++m)
        codes.literals.insert(static_cast<std::uint32_t>(std::stoul((*m)[1], nullptr, 16)));
    }
  }
  return codes;
}

TEST(ResultCodesTest, EveryCodeTheSourcesDefineOrBuildHasARow) {
  const SourceCodes codes = readSourceCodes();
  // The walk found the platform's tables: a pattern that matched nothing would pass vacuously.
  ASSERT_GT(codes.named.size(), 90u);
  ASSERT_TRUE(codes.named.count("MF_E_SAMPLEALLOCATOR_EMPTY"));
  ASSERT_TRUE(codes.named.count("HRESULT_FROM_WIN32(ERROR_TIMEOUT)"));
  for (const auto& [name, value] : codes.named)
    EXPECT_NE(zul::core::findResultCode(value), nullptr) << name << " = 0x" << std::hex << value;
  for (std::uint32_t value : codes.literals)
    EXPECT_NE(zul::core::findResultCode(value), nullptr)
        << "HResult(0x" << std::hex << value << ")";
}

TEST(ResultCodesTest, EachRowsNamesHoldTheirValuesInTheSources) {
  const SourceCodes codes = readSourceCodes();
  std::set<std::uint32_t> seen;
  for (const zul::core::ResultCode& row : zul::core::kResultCodes) {
    EXPECT_TRUE(seen.insert(row.value).second) << "two rows for 0x" << std::hex << row.value;
    EXPECT_TRUE(row.meaning && *row.meaning) << row.name;
    for (const char* name : {row.name, row.alias}) {
      if (!name) continue;
      const auto defined = codes.named.find(name);
      if (defined != codes.named.end()) {
        EXPECT_EQ(defined->second, row.value) << name << " is 0x" << std::hex << defined->second;
      }
    }
    // A Win32 error's row spells its value out: the error number is the low word.
    const std::string name = row.name;
    if (name.rfind("HRESULT_FROM_WIN32(", 0) == 0) {
      EXPECT_EQ(row.value >> 16, 0x8007u) << name;
      EXPECT_TRUE(codes.named.count(name)) << name << " is no error the sources define";
    }
  }
}

TEST(ResultCodesTest, PrintComErrorNamesTheCodeAndItsMeaning) {
  struct Case {
    HRESULT hr;
    const WCHAR* context;
    const char* line;
  } const cases[] = {
      {static_cast<HRESULT>(0x800705B4), u"ReadSample",
       "ReadSample failed: 0x800705B4 HRESULT_FROM_WIN32(ERROR_TIMEOUT) (timed out: the device "
       "sent nothing in time)\n"},
      {static_cast<HRESULT>(0xC00D4A3E), u"N\u00e4me",
       "N\xc3\xa4me failed: 0xC00D4A3E MF_E_SAMPLEALLOCATOR_EMPTY (every buffer is in use: the "
       "host "
       "holds all of the camera's frames)\n"},
      {static_cast<HRESULT>(0x80AB0001), nullptr,
       "(no context) failed: 0x80AB0001 (a code without a name)\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(PrintComError(c.hr, c.context), c.hr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

}  // namespace
