// The header set a value program compiles against, and the printers it calls: one line per value,
// `name value`, identical in form whichever header set defined the name.
#pragma once

#ifdef ZUL_VALUES_SDK
// The Windows SDK of mingw-w64; initguid.h first, so that every DEFINE_GUID also defines its GUID.
#include <initguid.h>
#include <windows.h>
// clang-format off
#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>
#include <propidl.h>
#include <shlwapi.h>
#include <strsafe.h>
#include <setupapi.h>
#include <devguid.h>
#include <evntprov.h>
#include <evntrace.h>
#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <d3d9types.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfobjects.h>
#include <mfreadwrite.h>
#include <mferror.h>
// clang-format on
#else
#include <zulplatform/com.h>
#include <zulplatform/dshow.h>
#include <zulplatform/etw.h>
#include <zulplatform/kernel.h>
#include <zulplatform/mf.h>
#include <zulplatform/mf_capture.h>
#include <zulplatform/setupapi.h>
#include <zulplatform/strings.h>
#include <zulplatform/types.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace zv {

// Marks the lines of names the SDK headers are not compared on (printed by the Linux build only).
inline const char* prefix = "";
struct NotCompared {
  NotCompared() { prefix = "absent "; }
  ~NotCompared() { prefix = ""; }
};

// Integers print as their bits in the type's own width, so that -1 as a LONG and 0xFFFFFFFF as a
// DWORD are one value (the SDK spells many constants as macros of another type than ours).
template <class T>
void value(const char* name, const T& v) {
  if constexpr (std::is_same_v<T, GUID>) {
    std::printf("%s%s {%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\n", prefix, name,
                static_cast<unsigned long>(v.Data1), v.Data2, v.Data3, v.Data4[0], v.Data4[1],
                v.Data4[2], v.Data4[3], v.Data4[4], v.Data4[5], v.Data4[6], v.Data4[7]);
  } else if constexpr (std::is_enum_v<T>) {
    value(name, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T>) {
    unsigned long long bits = static_cast<unsigned long long>(v);
    if (sizeof(T) < sizeof(bits)) bits &= (1ull << (8 * sizeof(T))) - 1;
    std::printf("%s%s 0x%llX\n", prefix, name, bits);
  } else if constexpr (std::is_pointer_v<T>) {
    std::printf("%s%s 0x%llX\n", prefix, name,
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(v)));
  } else {
    static_assert(std::is_integral_v<T>, "a constant of a kind the printer does not know");
  }
}

template <class T>
void type(const char* name) {
  if constexpr (std::is_function_v<T> || std::is_void_v<T>) {
    std::printf("%ssizeof(%s) none\n", prefix, name);
  } else {
    std::printf("%ssizeof(%s) %zu\n", prefix, name, sizeof(T));
    std::printf("%salignof(%s) %zu\n", prefix, name, alignof(T));
    if constexpr (std::is_arithmetic_v<T>)
      std::printf("%ssigned(%s) %d\n", prefix, name, std::is_signed_v<T> ? 1 : 0);
  }
}

inline void offset(const char* name, std::size_t bytes) {
  std::printf("%soffsetof(%s) %zu\n", prefix, name, bytes);
}

// The vtable slot of a virtual method: the Itanium C++ ABI, which both g++ targets use, stores a
// pointer to a virtual member function as 1 + the slot's byte offset in the vtable.
template <class Method>
void slot(const char* name, Method method) {
  static_assert(sizeof(method) == 2 * sizeof(std::ptrdiff_t), "Itanium pointer to member");
  std::ptrdiff_t raw = 0;
  std::memcpy(&raw, &method, sizeof(raw));
  if ((raw & 1) == 0) {
    std::printf("%s%s not-virtual\n", prefix, name);
    return;
  }
  std::printf("%s%s slot %td\n", prefix, name,
              static_cast<std::ptrdiff_t>((raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*))));
}

}  // namespace zv
