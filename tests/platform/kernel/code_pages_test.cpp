// Code-page conversion: well-formed and malformed UTF-8 and UTF-16 both ways, strict and with
// replacement, and the size-query and buffer rules of the two calls.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <zulplatform/kernel.h>

namespace {

constexpr DWORD kStrict = MB_ERR_INVALID_CHARS;

// The UTF-16 of `utf8` (which must not be empty) under `flags`, or nullopt with the last error.
std::optional<std::u16string> wide(std::string_view utf8, DWORD flags) {
  const int bytes = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), bytes, nullptr, 0);
  if (length == 0) return std::nullopt;
  std::u16string out(static_cast<size_t>(length), u'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, flags, utf8.data(), bytes, out.data(), length), length);
  return out;
}

std::optional<std::string> narrow(std::u16string_view utf16, DWORD flags) {
  const int units = static_cast<int>(utf16.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, flags, utf16.data(), units, nullptr, 0, nullptr, nullptr);
  if (length == 0) return std::nullopt;
  std::string out(static_cast<size_t>(length), '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, flags, utf16.data(), units, out.data(), length, nullptr,
                                nullptr),
            length);
  return out;
}

TEST(CodePages, Utf8ToUtf16RefusesOrReplacesEachMalformedSequenceOnce) {
  const struct {
    const char* what;
    std::string utf8;
    std::u16string replaced;  // without MB_ERR_INVALID_CHARS
    bool wellFormed;
  } cases[] = {
      {"ASCII", "plain", u"plain", true},
      {"two, three and four bytes", "Cam\xc3\xa9ra \xe2\x82\xac \xf0\x9f\x98\x80",
       u"Cam\u00e9ra \u20ac \U0001F600", true},
      {"the edges of the ranges", "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf",
       u"\ud7ff\ue000\uffff\U0010FFFF", true},
      {"an embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"a byte that starts nothing",
       "a\xff"
       "b",
       u"a\ufffdb", false},
      {"a stray continuation byte", "\x80x", u"\ufffdx", false},
      {"cut short by the end", "trunc\xc3", u"trunc\ufffd", false},
      {"cut short by an ASCII byte",
       "\xe2\x82"
       "x",
       u"\ufffdx", false},
      {"overlong in two bytes", "\xc0\xaf", u"\ufffd\ufffd", false},
      {"overlong in three bytes", "\xe0\x80\xaf", u"\ufffd", false},
      {"overlong in four bytes", "\xf0\x80\x80\xaf", u"\ufffd", false},
      {"a high surrogate in UTF-8", "\xed\xa0\x80", u"\ufffd", false},
      {"a low surrogate in UTF-8", "\xed\xbf\xbf", u"\ufffd", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd", false},
      {"a lead past F4", "\xf5\x80", u"\ufffd\ufffd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wide(c.utf8, 0), c.replaced);
    SetLastError(ERROR_SUCCESS);
    const auto strict = wide(c.utf8, kStrict);
    if (c.wellFormed) {
      EXPECT_EQ(strict, c.replaced);
    } else {
      EXPECT_FALSE(strict.has_value());
      EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

TEST(CodePages, Utf16ToUtf8RefusesOrReplacesUnpairedSurrogates) {
  const struct {
    const char* what;
    std::u16string utf16;
    std::string replaced;  // without WC_ERR_INVALID_CHARS
    bool wellFormed;
  } cases[] = {
      {"a pair and the BMP", u"Cam\u00e9ra \u20ac \U0001F600",
       "Cam\xc3\xa9ra \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"a high surrogate at the end", u"a\xd800", "a\xef\xbf\xbd", false},
      {"a high surrogate before a letter", u"\xd83dx", "\xef\xbf\xbdx", false},
      {"a lone low surrogate", u"\xde00", "\xef\xbf\xbd", false},
      {"a pair in the wrong order", u"\xde00\xd83d", "\xef\xbf\xbd\xef\xbf\xbd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(narrow(c.utf16, 0), c.replaced);
    SetLastError(ERROR_SUCCESS);
    const auto strict = narrow(c.utf16, WC_ERR_INVALID_CHARS);
    if (c.wellFormed) {
      EXPECT_EQ(strict, c.replaced);
    } else {
      EXPECT_FALSE(strict.has_value());
      EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

TEST(CodePages, TerminatedSourceConvertsItsTerminatorAndShortBuffersWriteNothing) {
  WCHAR buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc3\xa9t\xc3\xa9", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc3\xa9t\xc3\xa9", -1, buffer, 8), 4);
  EXPECT_EQ(std::u16string(buffer), u"\u00e9t\u00e9");

  SetLastError(ERROR_SUCCESS);
  WCHAR small[3] = {u'#', u'#', u'#'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string_view(small, 3), u"###");

  char bytes[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9t", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9t", -1, bytes, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(bytes, "\xc3\xa9t");
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9t", 2, bytes, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePages, RefusesArgumentsOutsideTheContract) {
  static char out[8];
  static WCHAR wideOut[8];
  static BOOL usedDefault;
  const struct {
    const char* what;
    int (*call)();
    DWORD error;
  } cases[] = {
      {"another code page", [] { return MultiByteToWideChar(1252, 0, "a", 1, wideOut, 8); },
       ERROR_INVALID_PARAMETER},
      {"a null source", [] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wideOut, 8); },
       ERROR_INVALID_PARAMETER},
      {"an empty source", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wideOut, 8); },
       ERROR_INVALID_PARAMETER},
      {"a null destination with a size",
       [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 8); }, ERROR_INVALID_PARAMETER},
      {"an unknown flag", [] { return MultiByteToWideChar(CP_UTF8, 0x1, "a", 1, wideOut, 8); },
       ERROR_INVALID_FLAGS},
      {"a default character for UTF-8",
       [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"asking whether the default was used",
       [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, nullptr, &usedDefault); },
       ERROR_INVALID_PARAMETER},
      {"a negative size",
       [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -2, out, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"an unknown flag",
       [] { return WideCharToMultiByte(CP_UTF8, 0x400, u"a", 1, out, 8, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

}  // namespace
