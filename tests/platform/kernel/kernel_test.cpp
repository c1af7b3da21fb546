// Kernel services: recursive critical sections, the per-thread last error, module loading (never
// from the current directory) and time.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zulplatform/kernel.h>

#include "support/live_object_check.h"
#include "support/text.h"

// The critical-section test drives what the lock analysis does not model (re-entry by the owner,
// a try that fails on another thread), so the analysis is off for this file.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

namespace fs = std::filesystem;

class KernelTest : public zul::test::LiveObjectTest {};

TEST_F(KernelTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  const ULONG before = PlatformLiveObjects();
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EXPECT_EQ(PlatformLiveObjects(), before + 1);

  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner may enter again";
  BOOL otherGotIt = TRUE;
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGotIt);
  LeaveCriticalSection(&cs);
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGotIt) << "still held once";
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGotIt = TryEnterCriticalSection(&cs);
    if (otherGotIt) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGotIt);

  // Exclusion: an unprotected read-modify-write with a yield in the middle loses updates unless
  // the section serialises the threads.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);
        const long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 2000);

  DeleteCriticalSection(&cs);
  DeleteCriticalSection(&cs);  // a second delete does not count twice
  EXPECT_EQ(PlatformLiveObjects(), before);
}

TEST(LastErrorTest, IsPerThread) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  DWORD seenOnOther = 1;
  std::thread([&] {
    seenOnOther = GetLastError();
    SetLastError(ERROR_INVALID_HANDLE);
  }).join();
  EXPECT_EQ(seenOnOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

std::u16string wide(const std::string& s) { return zul::test::toUtf16(s); }

TEST_F(KernelTest, LoadsCountsAndFreesModules) {
  const ULONG before = PlatformLiveObjects();
  int notAModule = 0;
  HMODULE first = LoadLibraryW(wide(ZUL_TEST_MODULE_PATH).c_str());
  ASSERT_NE(first, nullptr) << GetLastError();
  HMODULE second = LoadLibraryW(wide(ZUL_TEST_MODULE_PATH).c_str());
  EXPECT_EQ(second, first) << "the same library, loaded twice";
  // A bare name goes through the loader's standard search (here: a library the process has).
  HMODULE libm = LoadLibraryW(u"libm.so.6");
  ASSERT_NE(libm, nullptr) << GetLastError();
  EXPECT_NE(GetProcAddress(libm, "cos"), nullptr);
  EXPECT_EQ(PlatformLiveObjects(), before + 3);

  auto answer = reinterpret_cast<int (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(first, "zulTestModuleAnswer")));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 4242);

  struct Lookup {
    HMODULE module;
    const char* symbol;
    DWORD error;
  } lookups[] = {
      {first, "zulTestModuleMissing", ERROR_PROC_NOT_FOUND},
      {libm, "malloc", ERROR_PROC_NOT_FOUND},  // a dependency's export, not the module's
      {first, reinterpret_cast<const char*>(std::uintptr_t{1}), ERROR_PROC_NOT_FOUND},  // ordinal
      {first, nullptr, ERROR_INVALID_PARAMETER},
      {nullptr, "zulTestModuleAnswer", ERROR_INVALID_HANDLE},
      {reinterpret_cast<HMODULE>(&notAModule), "zulTestModuleAnswer", ERROR_INVALID_HANDLE},
  };
  for (const Lookup& l : lookups) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(l.module, l.symbol), nullptr);
    EXPECT_EQ(GetLastError(), l.error);
  }

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_TRUE(FreeLibrary(libm));
  EXPECT_EQ(PlatformLiveObjects(), before);
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(first)) << "no load left";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetProcAddress(first, "zulTestModuleAnswer"), nullptr);
}

TEST_F(KernelTest, FailedLoadsGiveThePublishedErrors) {
  const fs::path dir = fs::temp_directory_path() / ("zul_kernel_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "notalibrary.so") << "this is text, not an ELF object\n";
  const char16_t unpaired[] = {u'a', 0xD800, u'.', u's', u'o', 0};

  struct Case {
    std::u16string name;
    DWORD error;
  } cases[] = {
      {u"libzul-no-such-library.so", ERROR_MOD_NOT_FOUND},
      {u"CamDll-absent.dll", ERROR_MOD_NOT_FOUND},
      {wide((dir / "absent.so").string()), ERROR_MOD_NOT_FOUND},
      {wide((dir / "notalibrary.so").string()), ERROR_BAD_EXE_FORMAT},
      {u"", ERROR_MOD_NOT_FOUND},  // not the main program
      {unpaired, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name.c_str()), nullptr) << zul::test::toUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << zul::test::toUtf8(c.name);
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  fs::remove_all(dir);
}

// The loader searches the current directory when LD_LIBRARY_PATH has an empty or relative entry.
// The test re-runs itself in a directory holding a copy of the module under a bare name, with such
// a library path; the child checks that the loader would have found the copy and that
// LoadLibraryW refuses it.
constexpr const char* kCwdChild = "ZUL_KERNEL_TEST_CWD_CHILD";
constexpr const char* kPlantedName = "libzulplanted.so";

TEST(ModuleSearchTest, BareNameNeverResolvesAgainstTheCurrentDirectory) {
  if (std::getenv(kCwdChild) != nullptr) {
    SetLastError(0);
    HMODULE refused = LoadLibraryW(wide(kPlantedName).c_str());
    const DWORD error = GetLastError();
    void* direct = dlopen(kPlantedName, RTLD_NOW | RTLD_LOCAL);
    _exit(refused == nullptr && error == ERROR_MOD_NOT_FOUND ? (direct != nullptr ? 0 : 2) : 1);
  }
  const fs::path dir = fs::temp_directory_path() / ("zul_cwd_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(ZUL_TEST_MODULE_PATH, dir / kPlantedName, fs::copy_options::overwrite_existing);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter =
      "--gtest_filter=ModuleSearchTest.BareNameNeverResolvesAgainstTheCurrentDirectory";

  for (const char* libraryPath : {".", "/nonexistent::/usr/lib"}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(3);
      setenv("LD_LIBRARY_PATH", libraryPath, 1);
      setenv(kCwdChild, "1", 1);
      execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "LD_LIBRARY_PATH=" << libraryPath
        << (WEXITSTATUS(status) == 1   ? ": LoadLibraryW loaded from the current directory"
            : WEXITSTATUS(status) == 2 ? ": the loader did not search the current directory"
                                       : ": the child did not run");
  }
  fs::remove_all(dir);
}

TEST(TimeTest, SleepWaitsAndTheTickCountAdvances) {
  const ULONGLONG start = GetTickCount64();
  Sleep(30);
  const ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 5000u);
  Sleep(0);
}

}  // namespace
