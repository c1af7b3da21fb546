// zulcam's checked lock of a frame's pixels: a buffer shorter than the rows its stride reaches,
// or a stride shorter than a row, is refused before a byte is read.
#include "locked_image.h"

#include <string>

#include <gtest/gtest.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>

namespace zulcam {
namespace {

struct LockCase {
  const char* name;
  PixelLayout layout;
  LONG defaultStride;
  DWORD length;  // of the buffer's data
  HRESULT expected;
  const char* said;  // part of *what on failure
};

TEST(LockedImageTest, RefusesABufferOrStrideThatCannotHoldTheFrame) {
  // 4x2 frames: RGB32 rows of 16 bytes, NV12 a 4-byte luma row and one chroma row.
  const LockCase cases[] = {
      {"rgb32 whole", PixelLayout::Rgb32, 16, 32, S_OK, ""},
      {"rgb32 padded rows", PixelLayout::Rgb32, 20, 36, S_OK, ""},
      {"rgb32 bottom-up", PixelLayout::Rgb32, -16, 32, S_OK, ""},
      {"rgb32 a byte short", PixelLayout::Rgb32, 16, 31, MF_E_BUFFERTOOSMALL, "31 bytes"},
      {"rgb32 padded, last row short", PixelLayout::Rgb32, 20, 35, MF_E_BUFFERTOOSMALL,
       "frame needs 36"},
      {"rgb32 stride below a row", PixelLayout::Rgb32, 8, 32, E_UNEXPECTED, "shorter than a row"},
      {"nv12 whole", PixelLayout::Nv12, 4, 12, S_OK, ""},
      {"nv12 without its chroma", PixelLayout::Nv12, 4, 8, MF_E_BUFFERTOOSMALL, "8 bytes"},
      {"nv12 bottom-up", PixelLayout::Nv12, -4, 12, E_UNEXPECTED, "stride -4"},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(64, buffer.put()), S_OK);
    ASSERT_EQ(buffer->SetCurrentLength(c.length), S_OK);
    LockedImage image;
    std::string what;
    EXPECT_EQ(image.lock(buffer.get(), {c.layout, 4, 2, c.defaultStride}, &what), c.expected);
    if (SUCCEEDED(c.expected)) {
      EXPECT_NE(image.scanLine0(), nullptr);
      EXPECT_EQ(image.stride(), c.defaultStride);
    } else {
      EXPECT_NE(what.find(c.said), std::string::npos) << what;
      EXPECT_EQ(image.scanLine0(), nullptr);
    }
    // Unlocked on failure and at the end: the buffer locks again.
    image.unlock();
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    EXPECT_EQ(buffer->Unlock(), S_OK);
  }
}

}  // namespace
}  // namespace zulcam
