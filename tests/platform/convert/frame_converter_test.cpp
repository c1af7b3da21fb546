// MJPG frames converted to RGB32: the pixels against libjpeg-turbo's own BGRX decode of the same
// JPEG, for each chroma sampling (the strip-wise path and the decoder's own), sizes that end in a
// partial strip, and broken frames.
#include "convert/frame_converter.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <zulplatform/mf.h>

#include "formats/pixel_formats.h"

namespace {

using zul::platform::FrameBuffer;
using zul::platform::FrameConverter;

// Colour ramps running different ways, so that every row and column of every strip differs.
std::vector<BYTE> picture(int width, int height) {
  auto ramp = [](int t) { return static_cast<BYTE>(t % 512 < 256 ? t % 512 : 511 - t % 512); };
  std::vector<BYTE> bgrx(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      BYTE* px = &bgrx[(static_cast<size_t>(y) * width + x) * 4];
      px[0] = ramp(x + 40);
      px[1] = ramp(y + 90);
      px[2] = ramp((x + y) / 2 + 150);
      px[3] = 0xFF;
    }
  return bgrx;
}

std::vector<BYTE> compress(const std::vector<BYTE>& bgrx, int width, int height, int sampling) {
  tjhandle encoder = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(encoder, bgrx.data(), width, width * 4, height, TJPF_BGRX, &jpeg,
                             &size, sampling, 90, 0);
  std::vector<BYTE> out;
  if (rc == 0) out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(encoder);
  return out;
}

std::vector<BYTE> referenceDecode(std::vector<BYTE>& jpeg, int width, int height, int flags) {
  tjhandle decoder = tjInitDecompress();
  std::vector<BYTE> bgrx(static_cast<size_t>(width) * height * 4);
  EXPECT_EQ(tjDecompress2(decoder, jpeg.data(), jpeg.size(), bgrx.data(), width, width * 4, height,
                          TJPF_BGRX, flags),
            0);
  tjDestroy(decoder);
  return bgrx;
}

FrameBuffer mjpgFrame(std::vector<BYTE>& jpeg, int width, int height) {
  FrameBuffer frame;
  frame.subtype = MFVideoFormat_MJPG;
  frame.data = jpeg.data();
  frame.length = static_cast<UINT32>(jpeg.size());
  frame.width = static_cast<UINT32>(width);
  frame.height = static_cast<UINT32>(height);
  return frame;
}

struct JpegCase {
  const char* name;
  int width, height, sampling;
  bool decodersOwn;  // converted to BGRX by the decoder itself, with its smooth upsampling
};

// One converter for the whole table, in order: its strip buffer is reused across samplings and
// sizes, growing and shrinking.
TEST(FrameConverterTest, MjpgColoursMatchTheDecodersOwnRgbWithinOneLevel) {
  const JpegCase cases[] = {
      {"4:2:2", 640, 480, TJSAMP_422, false},
      {"4:2:0, partial last strip, odd width", 333, 197, TJSAMP_420, false},
      {"4:4:4", 96, 64, TJSAMP_444, false},
      {"4:2:2 wider than before", 1283, 725, TJSAMP_422, false},
      {"4:2:0", 1280, 720, TJSAMP_420, false},
      {"grey", 200, 120, TJSAMP_GRAY, true},
      {"4:4:0", 130, 70, TJSAMP_440, true},
      {"4:2:2 after the others, small", 17, 9, TJSAMP_422, false},
  };
  FrameConverter converter;
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> jpeg = compress(picture(c.width, c.height), c.width, c.height, c.sampling);
    ASSERT_FALSE(jpeg.empty());
    // The strip-wise path repeats each chroma sample as libyuv does, so its reference is the
    // decoder's own output with that upsampling: what remains is the colour conversion's rounding.
    const std::vector<BYTE> expected = referenceDecode(
        jpeg, c.width, c.height, TJFLAG_FASTDCT | (c.decodersOwn ? 0 : TJFLAG_FASTUPSAMPLE));
    // A pitch wider than the row, with a marker past each row that must stay untouched.
    const LONG pitch = c.width * 4 + 8;
    std::vector<BYTE> out(static_cast<size_t>(pitch) * c.height, 0xA5);
    ASSERT_EQ(converter.toRgb32(mjpgFrame(jpeg, c.width, c.height), out.data(), pitch), S_OK);
    int worst = 0, overwritten = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x)
        for (int k = 0; k < 3; ++k)
          worst =
              std::max(worst, std::abs(out[static_cast<size_t>(y) * pitch + x * 4 + k] -
                                       expected[(static_cast<size_t>(y) * c.width + x) * 4 + k]));
      for (int k = c.width * 4; k < pitch; ++k)
        overwritten += out[static_cast<size_t>(y) * pitch + k] != 0xA5 ? 1 : 0;
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(overwritten, 0);
  }
}

// Broken frames fail with MF_E_INVALID_STREAM_DATA, and the converter decodes the next good one.
TEST(FrameConverterTest, BrokenMjpgFramesFailAndTheNextGoodOneDecodes) {
  constexpr int kWidth = 320, kHeight = 240;
  std::vector<BYTE> good = compress(picture(kWidth, kHeight), kWidth, kHeight, TJSAMP_422);
  ASSERT_FALSE(good.empty());
  std::vector<BYTE> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<BYTE> garbage(good.size(), 0x5A);
  std::vector<BYTE> corruptScan = good;
  std::fill(corruptScan.end() - 400, corruptScan.end() - 2, 0xFF);

  struct {
    const char* name;
    std::vector<BYTE>* data;
    int width, height;
  } const cases[] = {
      {"truncated", &truncated, kWidth, kHeight},
      {"not a JPEG", &garbage, kWidth, kHeight},
      {"corrupt entropy data", &corruptScan, kWidth, kHeight},
      {"another size than the frame says", &good, kWidth, kHeight + 16},
  };
  FrameConverter converter;
  std::vector<BYTE> out(static_cast<size_t>(kWidth) * (kHeight + 16) * 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(converter.toRgb32(mjpgFrame(*c.data, c.width, c.height), out.data(), kWidth * 4),
              MF_E_INVALID_STREAM_DATA);
    EXPECT_EQ(converter.toRgb32(mjpgFrame(good, kWidth, kHeight), out.data(), kWidth * 4), S_OK);
  }
}

}  // namespace
