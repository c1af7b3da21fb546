// The video format table: every row reachable by each of its keys, layouts at chosen widths, and
// which formats are compressed or convert to RGB32.
#include "formats/pixel_formats.h"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <zulplatform/dshow.h>
#include <zulplatform/mf.h>

namespace zul::platform {
namespace {

TEST(PixelFormats, EveryRowIsFoundByEachOfItsKeys) {
  std::set<std::string_view> names;
  for (const PixelFormat& f : pixelFormats()) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_TRUE(names.insert(f.name).second) << "name given twice";
    EXPECT_EQ(formatByName(f.name), &f);
    EXPECT_EQ(formatBySubtype(f.subtype), &f);
    if (hasFormatCode(f.subtype)) {
      EXPECT_EQ(formatByCode(f.subtype.Data1), &f);
    }
    for (const UINT32 fourcc : f.v4l2) {
      if (fourcc != 0) {
        EXPECT_EQ(formatByV4l2(fourcc), &f) << std::hex << fourcc;
      }
    }
    // Compressed formats have no rows; every other format has a layout at any sane width.
    EXPECT_EQ(f.compressed(), !f.layout(640).has_value());
    EXPECT_EQ(f.compressed(), isCompressedSubtype(f.subtype));
    EXPECT_EQ(f.toRgb32 != Rgb32Conversion::kNotConvertible, canConvertToRgb32(f.subtype));
  }
  EXPECT_EQ(formatByName("MFVideoFormat_YUY2"), nullptr);  // names go without the prefix
  EXPECT_EQ(formatByName("yuy2"), nullptr);                // and are spelled as published
  EXPECT_EQ(formatByV4l2(0), nullptr);                     // an empty fourcc slot is no key
  EXPECT_EQ(formatByCode(0), nullptr);
  // MPEG2's subtype is not of the format-code form, so its first field is no code.
  EXPECT_FALSE(hasFormatCode(MFVideoFormat_MPEG2));
  EXPECT_EQ(formatByCode(MFVideoFormat_MPEG2.Data1), nullptr);
}

TEST(PixelFormats, LayoutsAtChosenSizes) {
  const struct {
    const char* name;
    DWORD width;
    UINT32 height;
    LONG stride;
    int planes;
    UINT64 size;  // at the minimum stride
  } cases[] = {
      {"RGB24", 5, 2, 16, 1, 32},  // 15 bytes, rounded to a DWORD
      {"RGB565", 3, 1, 8, 1, 8},   // 6 bytes, rounded to a DWORD
      {"YUY2", 5, 2, 12, 1, 24},   // 10 bytes, rounded to a DWORD
      {"AYUV", 640, 480, 2560, 1, 2560 * 480},
      {"Y41P", 8, 1, 12, 1, 12},            // 12 bits per pixel
      {"NV12", 4, 3, 4, 2, 4 * 3 + 4 * 2},  // an odd height rounds the chroma rows up
      {"I420", 640, 480, 640, 3, 460800},
      {"YV12", 5, 3, 5, 3, 15 + 2 * 3 * 2},  // odd chroma stride rounds up
      {"NV11", 8, 2, 8, 2, 16 + 8},          // half-stride chroma on every row
      {"P210", 4, 2, 8, 2, 16 + 16},         // full-height chroma at the luma stride
      {"P010", 640, 480, 1280, 2, 921600},
      {"v210", 49, 1, 256, 1, 256},  // a partial group of 48 takes a whole 128 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelFormat* f = formatByName(c.name);
    ASSERT_NE(f, nullptr);
    const auto layout = f->layout(c.width);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->minimumStride, c.stride);
    EXPECT_EQ(layout->planes(), c.planes);
    EXPECT_EQ(layout->imageSize(static_cast<UINT64>(layout->minimumStride), c.height), c.size);
    EXPECT_EQ(pixelFormatLayout(f->subtype.Data1, c.width)->minimumStride, c.stride);
  }
  // A stride must fit a LONG: the widest RGB32 image has one, one pixel more has none.
  EXPECT_EQ(formatByName("RGB32")->layout(0x1FFFFFFF)->minimumStride, 0x7FFFFFFC);
  EXPECT_FALSE(formatByName("RGB32")->layout(0x20000000).has_value());
  EXPECT_FALSE(formatByName("Y416")->layout(0xFFFFFFFF).has_value());
}

TEST(PixelFormats, CompressedConvertibleAndDirectShowSubtypes) {
  const struct {
    GUID subtype;
    bool compressed;
    Rgb32Conversion toRgb32;
    GUID directShow;
  } cases[] = {
      {MFVideoFormat_H264, true, Rgb32Conversion::kNotConvertible, MFVideoFormat_H264},
      {MFVideoFormat_DVSD, true, Rgb32Conversion::kNotConvertible, MFVideoFormat_DVSD},
      {MFVideoFormat_MPEG2, true, Rgb32Conversion::kNotConvertible, MFVideoFormat_MPEG2},
      {MFVideoFormat_MJPG, true, Rgb32Conversion::kJpeg, MFVideoFormat_MJPG},
      {MFVideoFormat_YUY2, false, Rgb32Conversion::kYuy2, MFVideoFormat_YUY2},
      {MFVideoFormat_IYUV, false, Rgb32Conversion::kI420, MFVideoFormat_IYUV},
      {MFVideoFormat_NV21, false, Rgb32Conversion::kNotConvertible, MFVideoFormat_NV21},
      {MFVideoFormat_ARGB32, false, Rgb32Conversion::kRgb32, MFVideoFormat_ARGB32},
      {MFVideoFormat_RGB32, false, Rgb32Conversion::kRgb32, MEDIASUBTYPE_RGB32},
      {MFVideoFormat_RGB24, false, Rgb32Conversion::kRgb24, MEDIASUBTYPE_RGB24},
      {MFVideoFormat_RGB565, false, Rgb32Conversion::kNotConvertible, MEDIASUBTYPE_RGB565},
      {MFVideoFormat_RGB555, false, Rgb32Conversion::kNotConvertible, MEDIASUBTYPE_RGB555},
  };
  for (const auto& c : cases) {
    const PixelFormat* f = formatBySubtype(c.subtype);
    ASSERT_NE(f, nullptr);
    SCOPED_TRACE(std::string(f->name));
    EXPECT_EQ(f->compressed(), c.compressed);
    EXPECT_EQ(f->toRgb32, c.toRgb32);
    EXPECT_EQ(f->directShowSubtype(), c.directShow);
  }
  // A subtype the table does not hold is neither compressed nor convertible.
  const GUID unknown = MFVideoFormatFromFourCC("ZZZZ");
  EXPECT_EQ(formatBySubtype(unknown), nullptr);
  EXPECT_FALSE(isCompressedSubtype(unknown));
  EXPECT_FALSE(canConvertToRgb32(unknown));
}

}  // namespace
}  // namespace zul::platform
