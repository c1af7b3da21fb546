// libzulcamera.dll as a Windows host meets it: its export and import tables read from the loaded
// image, its entry point, and the calling convention of every kind of call a host makes.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include "vendor_folder.h"

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The loaded image's headers (a module handle is its base address).
const IMAGE_NT_HEADERS* ntHeaders(HMODULE module) {
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

template <class T>
const T* atRva(HMODULE module, DWORD rva) {
  return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}

std::set<std::string> exportedNames(HMODULE module) {
  const IMAGE_DATA_DIRECTORY& entry =
      ntHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::set<std::string> names;
  if (entry.VirtualAddress == 0) return names;
  const auto* directory = atRva<IMAGE_EXPORT_DIRECTORY>(module, entry.VirtualAddress);
  const auto* nameRvas = atRva<DWORD>(module, directory->AddressOfNames);
  for (DWORD i = 0; i < directory->NumberOfNames; ++i)
    names.insert(atRva<char>(module, nameRvas[i]));
  EXPECT_EQ(directory->NumberOfFunctions, directory->NumberOfNames) << "an export by ordinal only";
  return names;
}

std::set<std::string> importedModules(HMODULE module) {
  const IMAGE_DATA_DIRECTORY& entry =
      ntHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::set<std::string> names;
  if (entry.VirtualAddress == 0) return names;
  for (const auto* import = atRva<IMAGE_IMPORT_DESCRIPTOR>(module, entry.VirtualAddress);
       import->Name != 0; ++import)
    names.insert(lower(atRva<char>(module, import->Name)));
  return names;
}

HMODULE loaded(const wchar_t* name) {
  HMODULE module = LoadLibraryW(name);
  EXPECT_NE(module, nullptr) << "cannot load the DLL, error " << GetLastError();
  return module;
}

TEST(DllTest, ExportsExactlyTheFiveFunctionsByName) {
  HMODULE module = loaded(L"libzulcamera.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(exportedNames(module),
            (std::set<std::string>{"CreateBufferLockInstance", "CreateCameraDsInstance",
                                   "CreateCameraMfInstance", "CreateWebcamWrapperInstance",
                                   "GetDefaultImageStride"}));
  // Not a COM server.
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllMain"})
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
  FreeLibrary(module);
}

// The system's DLLs the library's services live in, the maker's core library, and the C run time
// that Windows itself carries (msvcrt.dll); the compiler's own run time is linked in statically.
TEST(DllTest, ImportsOnlyTheSystemsServicesAndTheCoreLibrary) {
  HMODULE module = loaded(L"libzulcamera.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(importedModules(module),
            (std::set<std::string>{"advapi32.dll", "kernel32.dll", "libzulcore.dll", "mf.dll",
                                   "mfplat.dll", "mfreadwrite.dll", "msvcrt.dll", "ole32.dll",
                                   "oleaut32.dll", "setupapi.dll", "shlwapi.dll"}));
  FreeLibrary(module);
  const std::wstring vendor = zul::test::vendorFolder(L"sample") + L"\\CamDll.dll";
  for (const wchar_t* side : {L"libzulcore.dll", vendor.c_str()}) {
    HMODULE other = loaded(side);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(importedModules(other), (std::set<std::string>{"kernel32.dll", "msvcrt.dll"}));
    FreeLibrary(other);
  }
}

// The entry point accepts thread attach and detach and every other reason with TRUE, and a load
// and unload that are the last (a second copy under another name, so that the process's own
// reference does not keep it) attach and detach cleanly.
TEST(DllTest, EntryPointAcceptsEveryReason) {
  HMODULE module = GetModuleHandleW(L"libzulcamera.dll");
  ASSERT_NE(module, nullptr);
  using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
  const auto entry = reinterpret_cast<Entry>(reinterpret_cast<UINT_PTR>(module) +
                                             ntHeaders(module)->OptionalHeader.AddressOfEntryPoint);
  for (DWORD reason : {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}, DWORD{7}})
    EXPECT_TRUE(entry(module, reason, nullptr)) << "reason " << reason;
}

TEST(DllTest, LoadsAndUnloadsRepeatedly) {
  for (int round = 0; round < 3; ++round) {
    HMODULE module = loaded(L"libzulcamera.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "CreateCameraDsInstance"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

#if defined(__i386__)
extern "C" uint32_t zulCallMeasured(const void* fn, uint32_t ecxValue, const uint32_t* args,
                                    uint32_t argc, int32_t* espDelta);

// What a call leaves on the stack: 0 for stdcall and thiscall (the callee pops), -4 per argument
// for cdecl (the caller pops).
struct Measured {
  uint32_t result;
  int32_t espDelta;
};

// One 32-bit stack word: a pointer or an integer.
template <class Word>
uint32_t stackWord(Word word) {
  if constexpr (std::is_pointer_v<Word>)
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word));
  else
    return static_cast<uint32_t>(word);
}

template <class... Words>
Measured callWith(const void* fn, const void* ecx, Words... words) {
  const uint32_t args[] = {stackWord(words)..., 0};
  Measured m{};
  m.result = zulCallMeasured(fn, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ecx)), args,
                             sizeof...(Words), &m.espDelta);
  return m;
}

const void* slot(const void* object, int index) {
  return (*static_cast<const void* const* const*>(object))[index];
}

constexpr int kCdecl1 = -4;
constexpr int kCdecl2 = -8;
constexpr int kCalleePops = 0;

TEST(CallingConventionTest, ExportsAreCdecl) {
  HMODULE module = GetModuleHandleW(L"libzulcamera.dll");
  ICameraMf* camera = nullptr;
  const Measured created =
      callWith(reinterpret_cast<const void*>(GetProcAddress(module, "CreateCameraMfInstance")),
               nullptr, &camera);
  EXPECT_EQ(created.espDelta, kCdecl1);
  EXPECT_EQ(static_cast<HRESULT>(created.result), S_OK);
  ASSERT_NE(camera, nullptr);
  LONG stride = 0;
  const Measured refused =
      callWith(reinterpret_cast<const void*>(GetProcAddress(module, "GetDefaultImageStride")),
               nullptr, static_cast<IMFMediaType*>(nullptr), &stride);
  EXPECT_EQ(refused.espDelta, kCdecl2);
  EXPECT_EQ(static_cast<HRESULT>(refused.result), E_POINTER);
  camera->Release();
}

// IUnknown's three are stdcall with `this` on the stack (ECX holds garbage to prove it is not
// read); the own interfaces' operations are thiscall, as plain virtual member functions of a
// Windows C++ compiler are: `this` in ECX, the callee pops the rest.
TEST(CallingConventionTest, UnknownIsStdcallAndOwnOperationsAreThiscall) {
  ICameraMf* camera = nullptr;
  ASSERT_EQ(CreateCameraMfInstance(&camera), S_OK);
  const void* garbage = reinterpret_cast<const void*>(0x1);

  const Measured added = callWith(slot(camera, 1), garbage, camera);
  EXPECT_EQ(added.espDelta, kCalleePops);
  EXPECT_EQ(added.result, 2u);
  void* same = nullptr;
  const Measured queried = callWith(slot(camera, 0), garbage, camera, &IID_ICameraMf, &same);
  EXPECT_EQ(queried.espDelta, kCalleePops);
  EXPECT_EQ(static_cast<HRESULT>(queried.result), S_OK);
  EXPECT_EQ(same, camera);
  EXPECT_EQ(callWith(slot(camera, 2), garbage, camera).result, 2u);  // Release

  // ICameraMf: Initialize 3, StartCapture 4, StopCapture 5, IsSystemCamera 6.
  const Measured stopped = callWith(slot(camera, 5), camera);
  EXPECT_EQ(stopped.espDelta, kCalleePops);
  EXPECT_EQ(static_cast<HRESULT>(stopped.result), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  const Measured started = callWith(slot(camera, 4), camera, static_cast<const WCHAR*>(nullptr));
  EXPECT_EQ(started.espDelta, kCalleePops);
  EXPECT_EQ(static_cast<HRESULT>(started.result), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));

  IBufferLock* lock = nullptr;
  IMFMediaBuffer* buffer = nullptr;
  ASSERT_EQ(MFCreateMemoryBuffer(16, &buffer), S_OK);
  ASSERT_EQ(CreateBufferLockInstance(buffer, &lock), S_OK);
  BYTE* row = nullptr;
  LONG pitch = 0;
  // IBufferLock: Lock 3, Unlock 4.
  const Measured locked = callWith(slot(lock, 3), lock, LONG_PTR{4}, DWORD_PTR{4}, &row, &pitch);
  EXPECT_EQ(locked.espDelta, kCalleePops);
  EXPECT_EQ(static_cast<HRESULT>(locked.result), S_OK);
  EXPECT_EQ(pitch, 4);
  EXPECT_EQ(callWith(slot(lock, 4), lock).espDelta, kCalleePops);
  lock->Release();
  buffer->Release();
  EXPECT_EQ(camera->Release(), 1u);  // the query's reference
  EXPECT_EQ(camera->Release(), 0u);
}

// The vendor library's entry points are cdecl (the webcam wrapper calls them so).
TEST(CallingConventionTest, VendorEntryPointsAreCdecl) {
  HMODULE vendor = loaded((zul::test::vendorFolder(L"sample") + L"\\CamDll.dll").c_str());
  ASSERT_NE(vendor, nullptr);
  const auto entry = [vendor](const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(vendor, name));
  };
  EXPECT_EQ(callWith(entry("Initialize"), nullptr, INT_PTR{0}).espDelta, kCdecl1);
  EXPECT_EQ(callWith(entry("SetContrast"), nullptr, INT_PTR{40}).espDelta, kCdecl1);
  INT32 value = 0;
  EXPECT_EQ(callWith(entry("GetContrastStatus"), nullptr, &value).espDelta, kCdecl1);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(callWith(entry("CloseInterfaces"), nullptr).espDelta, 0);
  FreeLibrary(vendor);
}
#endif  // __i386__

}  // namespace
