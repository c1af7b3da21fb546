// Run-time and safe-string helpers on UTF-16 text: comparison, length, bounded copy and formatting.
#pragma once

#include <cstdarg>

#include <zulplatform/types.h>

// What _wcsicmp and _wcsnicmp return for a null string.
inline constexpr int _NLSCMPERROR = 2147483647;

// Compares whole strings without regard to letter case (Unicode simple case folding, so that
// "CAMÉRA" equals "caméra"); <0, 0 or >0 like wcscmp.
int _wcsicmp(const WCHAR* string1, const WCHAR* string2);
int _wcsnicmp(const WCHAR* string1, const WCHAR* string2, SIZE_T count);
int lstrlenW(LPCWSTR lpString);

inline constexpr SIZE_T STRSAFE_MAX_CCH = 2147483647;
inline constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = HResult(0x8007007A);
inline constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = HResult(0x80070057);
inline constexpr HRESULT STRSAFE_E_END_OF_FILE = HResult(0x80070026);

// StringCch* semantics: the destination always ends with a terminator when cchDest > 0; a result
// that does not fit is cut to cchDest - 1 characters and STRSAFE_E_INSUFFICIENT_BUFFER returned;
// cchDest of 0 or above STRSAFE_MAX_CCH is STRSAFE_E_INVALID_PARAMETER.
HRESULT StringCchCopyW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszSrc);
HRESULT StringCchCatW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszSrc);
HRESULT StringCchLengthW(LPCWSTR psz, SIZE_T cchMax, SIZE_T* pcchLength);
// Formats with a wide format string: %s is a UTF-16 string, %S an 8-bit (UTF-8) one, %c a wide
// character, %d %i %u %x %X %o with flags, width, precision and the h, l (32-bit), ll, I64, I32
// and I size prefixes, %p, %%, and the floating-point conversions.
HRESULT StringCchPrintfW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszFormat, ...);
HRESULT StringCchVPrintfW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszFormat, va_list argList);
