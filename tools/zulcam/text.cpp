// Text helpers of zulcam.
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <zulplatform/kernel.h>
#include <zulplatform/strings.h>

namespace zulcam {

// Both directions go through the platform's code-page functions; a malformed sequence or an
// unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text) {
  if (text.empty()) return {};
  const auto units = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), units, out.data(), length, nullptr, nullptr);
  return out;
}

std::u16string toUtf16(std::string_view text) {
  if (text.empty()) return {};
  const auto bytes = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
  std::u16string out(static_cast<size_t>(length), u'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, out.data(), length);
  return out;
}

std::u16string_view boundedView(const WCHAR* text, size_t capacity) {
  if (!text) return {};
  size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return {text, n};
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  const std::u16string left(a), right(b);
  return _wcsicmp(left.c_str(), right.c_str()) == 0;
}

namespace {

template <class T>
std::optional<T> parseWhole(std::string_view text, int base) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

bool isHex(std::string_view text) {
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

std::optional<LONG> parseLong(std::string_view text) {
  if (isHex(text)) {
    auto bits = parseWhole<ULONG>(text.substr(2), 16);
    if (!bits) return std::nullopt;
    return static_cast<LONG>(*bits);
  }
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return parseWhole<LONG>(text, 10);
}

std::optional<ULONGLONG> parseULongLong(std::string_view text) {
  if (isHex(text)) return parseWhole<ULONGLONG>(text.substr(2), 16);
  return parseWhole<ULONGLONG>(text, 10);
}

std::string hex32(ULONG value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
  return buffer;
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8Length(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t length = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return length;
}

// Escapes control characters (C0, DEL and C1, which a terminal acts on) and bytes that are not
// UTF-8; for JSON also the quote and the backslash, and with \u escapes throughout.
std::string escapeText(std::string_view text, bool json) {
  std::string out;
  out.reserve(text.size());
  char buffer[16];
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = utf8Length(text, i);
    if (length == 0) {  // not UTF-8: the byte, as a Latin-1 character in JSON
      std::snprintf(buffer, sizeof buffer, json ? "\\u%04x" : "\\x%02x", c);
      out += buffer;
      ++i;
      continue;
    }
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (c1) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buffer;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else if (json && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string jsonEscape(std::string_view text) { return escapeText(text, true); }

std::string printable(std::string_view text) { return escapeText(text, false); }

std::string shown(std::u16string_view text) { return printable(toUtf8(text)); }

std::string inQuotes(std::string_view text) { return "\"" + jsonEscape(text) + "\""; }

Table::Table(std::vector<std::string> heading) { rows_.push_back(std::move(heading)); }

void Table::addRow(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

namespace {

// Display width in terminal columns: one per code point (names are mostly Latin).
size_t displayWidth(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string Table::render(std::string_view indent) const {
  std::vector<size_t> widths;
  for (const auto& row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
  }
  std::string out;
  for (const auto& row : rows_) {
    std::string line(indent);
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - displayWidth(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace zulcam
