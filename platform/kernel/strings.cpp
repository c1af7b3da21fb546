// Run-time string functions on UTF-16: case-insensitive comparison, length, bounded copy and
// concatenation.
#include <zulplatform/strings.h>

namespace {

// Pairs of upper and lower case letters at adjacent code points: an upper case letter at an even
// (or, for odd-based ranges, odd) offset folds to the next code point.
struct PairRange {
  char16_t first;
  char16_t last;
};
// Ranges whose even code points are upper case.
constexpr PairRange kEvenUpperPairs[] = {
    {0x0100, 0x012F}, {0x0132, 0x0137}, {0x014A, 0x0177}, {0x0182, 0x0185}, {0x01A0, 0x01A5},
    {0x01DE, 0x01EF}, {0x01F8, 0x021F}, {0x0222, 0x0233}, {0x0246, 0x024F}, {0x0370, 0x0373},
    {0x0376, 0x0377}, {0x03D8, 0x03EF}, {0x0460, 0x0481}, {0x048A, 0x04BF}, {0x04D0, 0x052F},
    {0x1E00, 0x1E95}, {0x1EA0, 0x1EFF}, {0x2C80, 0x2CE3}, {0xA640, 0xA66D}, {0xA680, 0xA69B},
};
// Ranges whose odd code points are upper case.
constexpr PairRange kOddUpperPairs[] = {
    {0x0139, 0x0148}, {0x0179, 0x017E}, {0x01B3, 0x01B6}, {0x01CD, 0x01DC}, {0x04C1, 0x04CE},
};
// Single mappings that follow no pattern.
struct Mapping {
  char16_t from;
  char16_t to;
};
// Among them: MICRO SIGN -> mu, LONG S -> s, the Latin digraphs, COMBINING YPOGEGRAMMENI -> iota,
// FINAL SIGMA -> sigma, the Greek symbol variants, CAPITAL SHARP S, OHM, KELVIN and ANGSTROM signs.
constexpr Mapping kSingles[] = {
    {0x00B5, 0x03BC}, {0x0178, 0x00FF}, {0x017F, 0x0073}, {0x0187, 0x0188}, {0x018B, 0x018C},
    {0x0191, 0x0192}, {0x0198, 0x0199}, {0x01A7, 0x01A8}, {0x01AC, 0x01AD}, {0x01AF, 0x01B0},
    {0x01B8, 0x01B9}, {0x01BC, 0x01BD}, {0x01C4, 0x01C6}, {0x01C5, 0x01C6}, {0x01C7, 0x01C9},
    {0x01C8, 0x01C9}, {0x01CA, 0x01CC}, {0x01CB, 0x01CC}, {0x01F1, 0x01F3}, {0x01F2, 0x01F3},
    {0x01F4, 0x01F5}, {0x0345, 0x03B9}, {0x037F, 0x03F3}, {0x0386, 0x03AC}, {0x0388, 0x03AD},
    {0x0389, 0x03AE}, {0x038A, 0x03AF}, {0x038C, 0x03CC}, {0x038E, 0x03CD}, {0x038F, 0x03CE},
    {0x03C2, 0x03C3}, {0x03CF, 0x03D7}, {0x03D0, 0x03B2}, {0x03D1, 0x03B8}, {0x03D5, 0x03C6},
    {0x03D6, 0x03C0}, {0x03F0, 0x03BA}, {0x03F1, 0x03C1}, {0x03F4, 0x03B8}, {0x03F5, 0x03B5},
    {0x03F7, 0x03F8}, {0x03F9, 0x03F2}, {0x03FA, 0x03FB}, {0x03FD, 0x037B}, {0x03FE, 0x037C},
    {0x03FF, 0x037D}, {0x04C0, 0x04CF}, {0x1E9E, 0x00DF}, {0x2126, 0x03C9}, {0x212A, 0x006B},
    {0x212B, 0x00E5},
};

// Unicode simple case folding (the one-to-one mappings) for Latin, Greek, Cyrillic, Armenian,
// Georgian and full-width Latin; other code units are returned unchanged.
char16_t foldCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);
  if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x0531 && c <= 0x0556) return static_cast<char16_t>(c + 0x30);
  if (c >= 0x10A0 && c <= 0x10C5) return static_cast<char16_t>(c + 0x1C60);
  if (c >= 0x2160 && c <= 0x216F) return static_cast<char16_t>(c + 0x10);
  if (c >= 0x24B6 && c <= 0x24CF) return static_cast<char16_t>(c + 0x1A);
  if (c >= 0x2C00 && c <= 0x2C2F) return static_cast<char16_t>(c + 0x30);
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 0x20);
  for (const PairRange& r : kEvenUpperPairs)
    if (c >= r.first && c <= r.last) return (c & 1) == 0 ? static_cast<char16_t>(c + 1) : c;
  for (const PairRange& r : kOddUpperPairs)
    if (c >= r.first && c <= r.last) return (c & 1) == 1 ? static_cast<char16_t>(c + 1) : c;
  for (const Mapping& m : kSingles)
    if (c == m.from) return m.to;
  return c;
}

int compareFolded(const WCHAR* a, const WCHAR* b, SIZE_T count) {
  for (SIZE_T i = 0; i < count; ++i) {
    const char16_t fa = foldCase(a[i]);
    const char16_t fb = foldCase(b[i]);
    if (fa != fb) return fa < fb ? -1 : 1;
    if (fa == 0) return 0;
  }
  return 0;
}

// Length of psz if it ends within cchMax characters.
bool boundedLength(LPCWSTR psz, SIZE_T cchMax, SIZE_T* length) {
  for (SIZE_T i = 0; i < cchMax; ++i) {
    if (psz[i] == 0) {
      *length = i;
      return true;
    }
  }
  return false;
}

}  // namespace

// Compares two strings whole, without regard to letter case: both are case-folded code unit by
// code unit and the folded units compared as unsigned numbers. <0, 0 or >0 like wcscmp;
// _NLSCMPERROR when either string is null. Context: any thread.
int _wcsicmp(const WCHAR* string1, const WCHAR* string2) {
  if (string1 == nullptr || string2 == nullptr) return _NLSCMPERROR;
  return compareFolded(string1, string2, static_cast<SIZE_T>(-1));
}

// As _wcsicmp over at most the first count characters.
int _wcsnicmp(const WCHAR* string1, const WCHAR* string2, SIZE_T count) {
  if (count == 0) return 0;
  if (string1 == nullptr || string2 == nullptr) return _NLSCMPERROR;
  return compareFolded(string1, string2, count);
}

// The length in characters, terminator excluded; 0 for null.
int lstrlenW(LPCWSTR lpString) {
  if (lpString == nullptr) return 0;
  SIZE_T n = 0;
  while (lpString[n] != 0) ++n;
  return static_cast<int>(n);
}

// Copies pszSrc into pszDest, which holds cchDest characters.
//   S_OK                           copied whole
//   STRSAFE_E_INSUFFICIENT_BUFFER  cut to cchDest - 1 characters (still terminated)
//   STRSAFE_E_INVALID_PARAMETER    cchDest is 0 (nothing written) or above STRSAFE_MAX_CCH (an
//   empty
//                                  string written), or a pointer is null (an empty string written
//                                  when pszDest is usable)
// Context: any thread.
HRESULT StringCchCopyW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszSrc) {
  if (pszDest == nullptr || cchDest == 0) return STRSAFE_E_INVALID_PARAMETER;
  if (cchDest > STRSAFE_MAX_CCH || pszSrc == nullptr) {
    pszDest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  SIZE_T i = 0;
  for (; i + 1 < cchDest && pszSrc[i] != 0; ++i) pszDest[i] = pszSrc[i];
  pszDest[i] = 0;
  return pszSrc[i] == 0 ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

// Appends pszSrc to the string in pszDest, which holds cchDest characters.
//   S_OK                           appended whole
//   STRSAFE_E_INSUFFICIENT_BUFFER  cut so that the result is cchDest - 1 characters
//   STRSAFE_E_INVALID_PARAMETER    cchDest is 0 or above STRSAFE_MAX_CCH, pszDest holds no
//                                  terminator within cchDest, or a pointer is null; pszDest is
//                                  left as it was
// Context: any thread.
HRESULT StringCchCatW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszSrc) {
  if (pszDest == nullptr || pszSrc == nullptr || cchDest == 0 || cchDest > STRSAFE_MAX_CCH)
    return STRSAFE_E_INVALID_PARAMETER;
  SIZE_T length = 0;
  if (!boundedLength(pszDest, cchDest, &length)) return STRSAFE_E_INVALID_PARAMETER;
  return StringCchCopyW(pszDest + length, cchDest - length, pszSrc);
}

// The length of psz when it ends within cchMax characters (terminator included in the bound).
//   S_OK                          *pcchLength (when not null) is the length
//   STRSAFE_E_INVALID_PARAMETER   psz is null, cchMax is 0 or above STRSAFE_MAX_CCH, or psz is
//                                 longer; *pcchLength is 0
// Context: any thread.
HRESULT StringCchLengthW(LPCWSTR psz, SIZE_T cchMax, SIZE_T* pcchLength) {
  SIZE_T length = 0;
  const bool ok = psz != nullptr && cchMax != 0 && cchMax <= STRSAFE_MAX_CCH &&
                  boundedLength(psz, cchMax, &length);
  if (pcchLength) *pcchLength = ok ? length : 0;
  return ok ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}
