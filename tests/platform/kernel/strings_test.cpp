// Run-time string functions: case-insensitive comparison, bounded copy, concatenation, length and
// formatting with the published truncation rules.
#include <cstdarg>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <zulplatform/strings.h>

#include "support/text.h"

namespace {

using zul::test::toUtf8;

int sign(int v) { return (v > 0) - (v < 0); }

TEST(WcsicmpTest, FoldsCaseBeyondAscii) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;  // sign of the result
  } cases[] = {
      {u"CAMÉRA", u"caméra", 0},
      {u"Integrated Webcam", u"INTEGRATED WEBCAM", 0},
      {u"ŁÓDŹ ŻÓŁW", u"łódź żółw", 0},          // Latin Extended-A, odd-based pairs
      {u"ĀĒĪŌŪ Ŀ Ÿ", u"āēīōū ŀ ÿ", 0},          // even-based pairs, Y with diaeresis
      {u"ΚΆΜΕΡΑ ΣΟΦΌΣ", u"κάμερα σοφός", 0},    // Greek, final sigma folds to sigma
      {u"ВЕБ-КАМЕРА ЁЖ", u"веб-камера ёж", 0},  // Cyrillic, including the Ѐ-Џ block
      {u"ＡＢＣ", u"ａｂｃ", 0},                // full-width
      {u"\u212A", u"k", 0},                     // Kelvin sign
      {u"Camera", u"Camera 2", -1},             // prefix is smaller
      {u"a", u"B", -1},                         // compared after folding, not as raw units
      {u"Z", u"a", 1},
      {u"é", u"f", 1},  // folded units compare as numbers
      {u"İ", u"i", 1},  // dotted capital I has no simple folding
      {u"", u"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(_wcsicmp(c.a, c.b)), c.expected) << toUtf8(c.a) << " vs " << toUtf8(c.b);
    EXPECT_EQ(sign(_wcsicmp(c.b, c.a)), -c.expected) << toUtf8(c.b) << " vs " << toUtf8(c.a);
  }
  EXPECT_EQ(_wcsnicmp(u"CAMÉRA one", u"caméra two", 7), 0);
  EXPECT_LT(_wcsnicmp(u"CAMÉRA one", u"caméra two", 8), 0);
  EXPECT_EQ(_wcsnicmp(u"ab", u"AB", 100), 0) << "stops at the terminator";
  EXPECT_EQ(_wcsicmp(nullptr, u"a"), _NLSCMPERROR);
  EXPECT_EQ(lstrlenW(u"caméra"), 6);
  EXPECT_EQ(lstrlenW(nullptr), 0);
}

// A destination with guard characters after its capacity, to catch writes past the end.
struct Buffer {
  static constexpr std::size_t kSize = 16;
  WCHAR chars[kSize];
  Buffer() { std::fill(std::begin(chars), std::end(chars), u'#'); }
  std::u16string text() const { return chars; }
  bool untouchedFrom(std::size_t from) const {
    for (std::size_t i = from; i < kSize; ++i)
      if (chars[i] != u'#') return false;
    return true;
  }
};

TEST(StringCchTest, CopyCapacities) {
  struct Case {
    SIZE_T capacity;
    HRESULT expected;
    const char16_t* result;  // null: nothing written
  } cases[] = {
      {0, STRSAFE_E_INVALID_PARAMETER, nullptr},
      {1, STRSAFE_E_INSUFFICIENT_BUFFER, u""},
      {4, STRSAFE_E_INSUFFICIENT_BUFFER, u"Log"},
      {9, STRSAFE_E_INSUFFICIENT_BUFFER, u"Logitech"},
      {10, S_OK, u"Logitech!"},
      {12, S_OK, u"Logitech!"},
      {STRSAFE_MAX_CCH + 1, STRSAFE_E_INVALID_PARAMETER, u""},
  };
  for (const Case& c : cases) {
    Buffer b;
    EXPECT_EQ(StringCchCopyW(b.chars, c.capacity, u"Logitech!"), c.expected) << c.capacity;
    if (c.result == nullptr) {
      EXPECT_TRUE(b.untouchedFrom(0)) << c.capacity;
    } else {
      EXPECT_EQ(b.text(), c.result) << c.capacity;
      EXPECT_TRUE(b.untouchedFrom(std::char_traits<char16_t>::length(c.result) + 1)) << c.capacity;
    }
  }
  Buffer b;
  EXPECT_EQ(StringCchCopyW(b.chars, 8, nullptr), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(b.text(), u"");
  EXPECT_EQ(StringCchCopyW(nullptr, 8, u"x"), STRSAFE_E_INVALID_PARAMETER);
}

TEST(StringCchTest, CatAndLength) {
  Buffer b;
  ASSERT_EQ(StringCchCopyW(b.chars, 8, u"Cam"), S_OK);
  EXPECT_EQ(StringCchCatW(b.chars, 8, u"era"), S_OK);
  EXPECT_EQ(b.text(), u"Camera");
  EXPECT_EQ(StringCchCatW(b.chars, 8, u" two"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(b.text(), u"Camera ");
  EXPECT_TRUE(b.untouchedFrom(8));
  EXPECT_EQ(StringCchCatW(b.chars, 8, u"x"), STRSAFE_E_INSUFFICIENT_BUFFER) << "already full";
  EXPECT_EQ(b.text(), u"Camera ");

  Buffer unterminated;
  EXPECT_EQ(StringCchCatW(unterminated.chars, 4, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_TRUE(unterminated.untouchedFrom(0));

  SIZE_T length = 99;
  EXPECT_EQ(StringCchLengthW(u"Camera", 7, &length), S_OK);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(StringCchLengthW(u"Camera", 6, &length), STRSAFE_E_INVALID_PARAMETER) << "no room";
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(StringCchLengthW(nullptr, 6, &length), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchLengthW(u"x", STRSAFE_MAX_CCH + 1, nullptr), STRSAFE_E_INVALID_PARAMETER);
}

std::u16string format(const WCHAR* f, ...) {
  WCHAR buffer[128];
  va_list args;
  va_start(args, f);
  const HRESULT hr = StringCchVPrintfW(buffer, 128, f, args);
  va_end(args);
  return SUCCEEDED(hr) ? std::u16string(buffer) : u"<failed>";
}

TEST(StringCchPrintfTest, Conversions) {
  const LONG minLong = INT32_MIN;
  int dummy = 0;
  struct Case {
    std::u16string actual;
    std::u16string expected;
  } cases[] = {
      {format(u"%d %i %u", -42, 7, 4000000000u), u"-42 7 4000000000"},
      {format(u"%ld %lu", minLong, 0xFFFFFFFFu), u"-2147483648 4294967295"},  // LONG is 32-bit
      {format(u"%lld %I64d %I64u", -5ll, INT64_MIN, UINT64_MAX),
       u"-5 -9223372036854775808 18446744073709551615"},
      {format(u"%hd %hu", 70000, 70000), u"4464 4464"},
      {format(u"%x %X %#x %#X %o %#o", 255, 255, 255, 0, 8, 8), u"ff FF 0xff 0 10 010"},
      {format(u"[%5d] [%-5d] [%05d] [%+d] [% d] [%+05d]", 42, 42, 42, 42, 42, -42),
       u"[   42] [42   ] [00042] [+42] [ 42] [-0042]"},
      {format(u"[%.3d] [%8.3d] [%.0d] [%08.3d]", 7, -7, 0, 7), u"[007] [    -007] [] [     007]"},
      {format(u"[%*d] [%-*d] [%.*d] [%*d]", 4, 1, 4, 1, 3, 1, -3, 1), u"[   1] [1   ] [001] [1  ]"},
      {format(u"%s|%.3s|%6s|%-6s|", u"Caméra", u"Caméra", u"ab", u"ab"),
       u"Caméra|Cam|    ab|ab    |"},
      {format(u"%s %S %hs %ls", static_cast<const WCHAR*>(nullptr), "caf\xC3\xA9", "narrow",
              u"wide"),
       u"(null) café narrow wide"},
      {format(u"%c%c%C %%", u'é', u'Ж', 'x'), u"éЖx %"},
      {format(u"%p", reinterpret_cast<void*>(0xABCDEF)), u"0000000000ABCDEF"},
      {format(u"%.2f %e", 2.5, 1500.0), u"2.50 1.500000e+03"},
      {format(u"%n", &dummy), u"<failed>"},  // writing through an argument is refused
      {format(u"abc%"), u"<failed>"},
      {format(u"%q"), u"<failed>"},
  };
  for (const Case& c : cases) EXPECT_EQ(toUtf8(c.actual), toUtf8(c.expected));
}

TEST(StringCchPrintfTest, TruncatesToCapacityLessOne) {
  // The native-format line the camera source writes, in its 260-character buffer.
  const WCHAR* line =
      u"Native(j,k):(%d,%d) %s, W: %d, H: %d, Stride: %d, F.Rate: %d:%d, PAR: %d:%d";
  WCHAR buffer[261];
  buffer[260] = u'#';
  ASSERT_EQ(StringCchPrintfW(buffer, 260, line, 3, 16, u"MFVideoFormat_YUY2", 640, 480, 1280, 30, 1,
                             1, 1),
            S_OK);
  EXPECT_EQ(toUtf8(buffer),
            "Native(j,k):(3,16) MFVideoFormat_YUY2, W: 640, H: 480, Stride: 1280, F.Rate: 30:1, "
            "PAR: 1:1");

  const std::u16string longName(300, u'N');
  EXPECT_EQ(StringCchPrintfW(buffer, 260, line, 0, 1, longName.c_str(), 1, 2, 3, 4, 5, 6, 7),
            STRSAFE_E_INSUFFICIENT_BUFFER);
  const std::u16string cut(buffer);
  EXPECT_EQ(cut.size(), 259u);
  EXPECT_EQ(cut, u"Native(j,k):(0,1) " + longName.substr(0, 259 - 18));
  EXPECT_EQ(buffer[260], u'#');

  // A wide field is cut at the capacity too, without running past it.
  EXPECT_EQ(StringCchPrintfW(buffer, 5, u"%2000000000d", 1), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"    ");

  WCHAR small[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(StringCchPrintfW(small, 0, u"%d", 1), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(small[0], u'#');
  EXPECT_EQ(StringCchPrintfW(small, STRSAFE_MAX_CCH + 1, u"%d", 1), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(StringCchPrintfW(small, 4, nullptr), STRSAFE_E_INVALID_PARAMETER);
}

}  // namespace
