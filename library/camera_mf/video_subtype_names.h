// VideoSubtypeNames: the media framework video subtypes that the format listings name, and the
// examination of one native media type that the listings share.
#pragma once

#include "base/internal.h"

namespace zul {

struct VideoSubtypeName {
  GUID subtype;
  const WCHAR* name;
};

inline constexpr int kVideoSubtypeCount = 50;
inline constexpr int kYuy2Row = 16;  // MFVideoFormat_YUY2

// In row order; a row number is part of the "Native(j,k)" trace lines. Filled by static
// initialisation (the SDK's subtype GUIDs are not constants), before the entry point runs.
extern const VideoSubtypeName VideoSubtypeNames[kVideoSubtypeCount];

// The first row whose GUID equals `subtype` in all 16 bytes, or -1.
int FindVideoSubtype(const GUID& subtype);

// What a listing of native types carries from one type to the next: a pair that a type lacks
// keeps the values of an earlier type (0 before any).
struct NativeTypeValues {
  INT32 width = 0, height = 0;
  INT32 fpsNumerator = 0, fpsDenominator = 0;
  INT32 parNumerator = 0, parDenominator = 0;
  LONG stride = 0;
};

// Examines one native type: its subtype's row (-1 when it is in no row or cannot be read); for a
// named subtype, its frame size, frame rate and aspect ratio where it has them, and its default
// stride where that can be computed. Returns the listing's latest status: the subtype read's
// result, or for a named subtype the stride computation's.
HRESULT ExamineNativeType(IMFMediaType* type, int* row, NativeTypeValues* values);

}  // namespace zul
