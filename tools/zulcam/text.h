// Text helpers of zulcam: UTF-16/UTF-8 conversion, number parsing and aligned tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zulplatform/types.h>

namespace zulcam {

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

// The UTF-16 text up to its first NUL, at most `capacity` characters.
std::u16string_view boundedView(const WCHAR* text, size_t capacity);

// Whole-string, case-insensitive comparison of camera names (as the library compares them).
bool sameName(std::u16string_view a, std::u16string_view b);

// A decimal or 0x-prefixed hexadecimal integer that fits in 32 bits (signed, or unsigned for
// hexadecimal), the whole text and nothing else.
std::optional<LONG> parseLong(std::string_view text);
// The same for 64 bits, unsigned.
std::optional<ULONGLONG> parseULongLong(std::string_view text);

// "0x%08X".
std::string hex32(ULONG value);

// Text with JSON string escaping (no surrounding quotes); control characters and bytes that are
// not UTF-8 become \u escapes.
std::string jsonEscape(std::string_view text);
// Text that is safe to print on a terminal: control characters (which a terminal would act on)
// and bytes that are not UTF-8 become visible escapes.
std::string printable(std::string_view text);
// UTF-16 text from outside (a camera name, a path) as printable UTF-8.
std::string shown(std::u16string_view text);
// Text quoted for a human: "..." with control characters shown as escapes.
std::string inQuotes(std::string_view text);

// A table printed with each column as wide as its widest cell (the heading, when given, is the
// first row).
class Table {
 public:
  Table() = default;
  explicit Table(std::vector<std::string> heading);
  void addRow(std::vector<std::string> row);
  // Lines, each prefixed by `indent`, ending in '\n'.
  std::string render(std::string_view indent = "") const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace zulcam
