// Where Wine's services answer otherwise than the original's documented answers, which the shared
// tests expect (docs/windows.md, "Where our services and Wine's differ"; tests/values/
// wine-differs.txt holds the same differences as the behaviour probe sees them). A shared test
// reports such a check as skipped instead of failing on it.
#pragma once

#include <cstring>

namespace zul::test {

inline const char* serviceDeviation(const char* answer) {
  static constexpr struct {
    const char* answer;
    const char* why;
  } kWineDeviations[] = {
      {"stride RGB24", "Wine counts RGB24 at 4 bytes a pixel"},
      {"stride RGB24 odd", "Wine counts RGB24 at 4 bytes a pixel"},
      {"stride YUY2 odd", "Wine's YUY2 stride at an odd width cannot hold the last pixel pair"},
      {"stride P010", "Wine's MFGetStrideForBitmapInfoHeader does not know P010"},
      {"stride v210", "Wine's MFGetStrideForBitmapInfoHeader does not know v210"},
      {"GetScanline0AndPitch unlocked",
       "Wine answers ERROR_WAS_UNLOCKED; the documented answer is ERROR_INVALID_FUNCTION"},
  };
  for (const auto& d : kWineDeviations)
    if (std::strcmp(d.answer, answer) == 0) return d.why;
  return nullptr;
}

}  // namespace zul::test
