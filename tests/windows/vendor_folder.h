// Where the test program finds the vendor libraries: vendors/<variant>/CamDll.dll beside it.
#pragma once

#include <string>

#include <windows.h>

namespace zul::test {

inline std::wstring vendorFolder(const wchar_t* variant) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder + L"vendors\\" + variant;
}

}  // namespace zul::test
