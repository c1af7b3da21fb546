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

std::u16string toUtf16(std::string_view text) { return platform::utf8ToUtf16Lossy(text); }

}  // namespace zul::test
