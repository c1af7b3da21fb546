// UTF-16 <-> UTF-8 for test output, over the platform's own conversions.
#include "support/text.h"

#include <cstdio>

#include "kernel/utf.h"

namespace zul::test {

std::string toUtf8(std::u16string_view text) {
  if (auto utf8 = platform::utf16ToUtf8(text)) return *utf8;
  // An unpaired surrogate: show the code units so that the assertion message stays readable.
  std::string escaped;
  for (char16_t unit : text) {
    if (unit < 0x80) {
      escaped += static_cast<char>(unit);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(unit));
      escaped += hex;
    }
  }
  return escaped;
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = platform::decodeUtf8(text, &pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace zul::test
