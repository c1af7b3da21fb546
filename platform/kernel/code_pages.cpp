// Code-page conversion between UTF-8 and UTF-16, over the platform's one conversion.
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <zulplatform/kernel.h>

#include "kernel/utf.h"

namespace {

// Hands a converted string to the caller's buffer: its length when `capacity` is 0 (a size
// query) or when it fits, else 0 with ERROR_INSUFFICIENT_BUFFER.
template <class Char>
int deliver(const std::basic_string<Char>& converted, Char* out, int capacity) {
  if (converted.size() > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int length = static_cast<int>(converted.size());
  if (capacity == 0) return length;
  if (length > capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, converted.data(), converted.size() * sizeof(Char));
  return length;
}

// The arguments both directions share: a source that is there with a length of -1 (up to and
// including its terminator) or above 0, and a destination that is there unless the call only asks
// for the size, not overlapping the source.
bool validArguments(const void* source, int sourceLength, const void* destination,
                    int destinationLength) {
  return source != nullptr && sourceLength >= -1 && sourceLength != 0 && destinationLength >= 0 &&
         (destinationLength == 0 || destination != nullptr) && source != destination;
}

}  // namespace

// Converts UTF-8 to UTF-16. cbMultiByte is the byte count, or -1 for a NUL-terminated string whose
// terminator is converted too. With cchWideChar 0 the result is the length needed and nothing is
// written; else the number of UTF-16 units written. A malformed sequence becomes U+FFFD, unless
// dwFlags has MB_ERR_INVALID_CHARS, when the call fails. On failure the result is 0 and the last
// error is:
//   ERROR_INVALID_PARAMETER       a code page other than CP_UTF8, a null or empty source, a null
//                                 destination with a non-zero size, or source and destination the
//                                 same buffer
//   ERROR_INVALID_FLAGS           a flag other than MB_ERR_INVALID_CHARS
//   ERROR_NO_UNICODE_TRANSLATION  malformed UTF-8 with MB_ERR_INVALID_CHARS
//   ERROR_INSUFFICIENT_BUFFER     cchWideChar is too small; nothing is written
// Context: any thread.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (CodePage != CP_UTF8 ||
      !validArguments(lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const std::string_view source(
      lpMultiByteStr, cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte));
  std::optional<std::u16string> converted;
  if (dwFlags & MB_ERR_INVALID_CHARS) {
    converted = zul::platform::utf8ToUtf16(source);
  } else {
    converted = zul::platform::utf8ToUtf16Lossy(source);
  }
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return deliver(*converted, lpWideCharStr, cchWideChar);
}

// Converts UTF-16 to UTF-8. cchWideChar is the unit count, or -1 for a NUL-terminated string whose
// terminator is converted too. With cbMultiByte 0 the result is the length needed and nothing is
// written; else the number of bytes written. An unpaired surrogate becomes U+FFFD, unless dwFlags
// has WC_ERR_INVALID_CHARS, when the call fails. For UTF-8 lpDefaultChar and lpUsedDefaultChar
// must be null. On failure the result is 0 and the last error is:
//   ERROR_INVALID_PARAMETER       a code page other than CP_UTF8, a null or empty source, a null
//                                 destination with a non-zero size, source and destination the
//                                 same buffer, or a default character asked for
//   ERROR_INVALID_FLAGS           a flag other than WC_ERR_INVALID_CHARS
//   ERROR_NO_UNICODE_TRANSLATION  an unpaired surrogate with WC_ERR_INVALID_CHARS
//   ERROR_INSUFFICIENT_BUFFER     cbMultiByte is too small; nothing is written
// Context: any thread.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar) {
  if (CodePage != CP_UTF8 || lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr ||
      !validArguments(lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const std::u16string_view source =
      cchWideChar == -1 ? std::u16string_view(lpWideCharStr,
                                              std::char_traits<char16_t>::length(lpWideCharStr) + 1)
                        : std::u16string_view(lpWideCharStr, size_t(cchWideChar));
  std::optional<std::string> converted;
  if (dwFlags & WC_ERR_INVALID_CHARS) {
    converted = zul::platform::utf16ToUtf8(source);
  } else {
    converted = zul::platform::utf16ToUtf8Lossy(source);
  }
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return deliver(*converted, lpMultiByteStr, cbMultiByte);
}
