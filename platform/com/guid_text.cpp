// GUID text form: parsing and formatting, and the COM functions over it.
#include "com/guid_text.h"

#include <zulplatform/com.h>

namespace zul::platform {
namespace {

constexpr std::size_t kUnbracedLength = 36;
constexpr std::size_t kBracedLength = 38;
// Positions of the hex digit pairs of the 16 bytes in the unbraced form, in textual order.
constexpr std::size_t kPairAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <class Char>
std::optional<GUID> parse(std::basic_string_view<Char> text) {
  if (text.size() == kBracedLength) {
    if (text.front() != Char('{') || text.back() != Char('}')) return std::nullopt;
    text = text.substr(1, kUnbracedLength);
  } else if (text.size() != kUnbracedLength) {
    return std::nullopt;
  }
  for (std::size_t dash : {8u, 13u, 18u, 23u})
    if (text[dash] != Char('-')) return std::nullopt;
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    const int high = hexValue(static_cast<char32_t>(text[kPairAt[i]]));
    const int low = hexValue(static_cast<char32_t>(text[kPairAt[i] + 1]));
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
            static_cast<std::uint32_t>(bytes[1]) << 16 | static_cast<std::uint32_t>(bytes[2]) << 8 |
            bytes[3];
  g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

}  // namespace

std::optional<GUID> parseGuid(std::string_view text) { return parse(text); }
std::optional<GUID> parseGuid(std::u16string_view text) { return parse(text); }

std::string formatGuid(const GUID& guid) {
  const std::uint8_t bytes[16] = {static_cast<std::uint8_t>(guid.Data1 >> 24),
                                  static_cast<std::uint8_t>(guid.Data1 >> 16),
                                  static_cast<std::uint8_t>(guid.Data1 >> 8),
                                  static_cast<std::uint8_t>(guid.Data1),
                                  static_cast<std::uint8_t>(guid.Data2 >> 8),
                                  static_cast<std::uint8_t>(guid.Data2),
                                  static_cast<std::uint8_t>(guid.Data3 >> 8),
                                  static_cast<std::uint8_t>(guid.Data3),
                                  guid.Data4[0],
                                  guid.Data4[1],
                                  guid.Data4[2],
                                  guid.Data4[3],
                                  guid.Data4[4],
                                  guid.Data4[5],
                                  guid.Data4[6],
                                  guid.Data4[7]};
  std::string text = "{00000000-0000-0000-0000-000000000000}";
  for (int i = 0; i < 16; ++i) {
    text[1 + kPairAt[i]] = kHexDigits[bytes[i] >> 4];
    text[2 + kPairAt[i]] = kHexDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace zul::platform

// Writes the braced upper-case form and its terminator into lpsz. Returns 39 (the characters
// written, terminator included), or 0 when lpsz is null or cchMax is below 39 (nothing written).
// Context: any thread.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  const std::string text = zul::platform::formatGuid(rguid);
  const int needed = static_cast<int>(text.size()) + 1;
  if (lpsz == nullptr || cchMax < needed) return 0;
  for (std::size_t i = 0; i < text.size(); ++i) lpsz[i] = static_cast<WCHAR>(text[i]);
  lpsz[text.size()] = 0;
  return needed;
}

// Parses the braced form into *pclsid; a null lpsz gives CLSID_NULL.
//   S_OK              parsed
//   CO_E_CLASSSTRING  not the braced form (no program identifiers are registered)
//   E_INVALIDARG      pclsid is null
// Context: any thread.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (pclsid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  const std::u16string_view text(lpsz);
  if (text.size() != zul::platform::kBracedLength) return CO_E_CLASSSTRING;
  const auto guid = zul::platform::parseGuid(text);
  if (!guid) return CO_E_CLASSSTRING;
  *pclsid = *guid;
  return S_OK;
}

// As CLSIDFromString, for interface identifiers; E_INVALIDARG for malformed text.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) {
  if (lpiid == nullptr) return E_INVALIDARG;
  const HRESULT hr = CLSIDFromString(lpsz, lpiid);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}
