// The trace provider's enable state as its published layout gives it, so that a test that only
// sees the provider's callback context can read the enable mask.
#pragma once

#include <zulplatform/types.h>

namespace zul::test {

struct EnableStateLayout {
  ULONGLONG matchAnyKeyword;
  ULONGLONG matchAllKeyword;
  UCHAR level;
  USHORT enableBitCount;
  ULONG enableMask[1];
  ULONGLONG classKeywords[3];
  UCHAR classLevels[3];
};

}  // namespace zul::test
