// Virtual cameras: controls, the pattern in every layout, pacing, the buffer pool and cancel.
#include "devices/virtual/virtual_camera.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <turbojpeg.h>

#include <zulplatform/mf.h>

#include "devices/virtual/machine_description.h"
#include "memory/pages.h"
#include "support/live_object_check.h"

namespace zul::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A camera made from a one-camera description fragment.
std::unique_ptr<VirtualCamera> cameraFrom(const std::string& fragment,
                                          StreamSettings settings = {}) {
  MachineDescription machine;
  std::string error;
  const std::string text = R"({"cameras":[{"name":"Test",)" + fragment + "}]}";
  EXPECT_TRUE(parseMachineDescription(text, "test.json", &machine, &error)) << error;
  if (machine.cameras.empty()) return nullptr;
  return std::make_unique<VirtualCamera>(std::move(machine.cameras[0]), settings);
}

FrameRef firstFrame(Camera& camera, size_t format, HRESULT* hr = nullptr) {
  std::unique_ptr<FrameStream> stream;
  HRESULT result = camera.openStream(format, &stream);
  FrameRef frame;
  if (SUCCEEDED(result)) result = stream->nextFrame(&frame);
  if (hr) *hr = result;
  return frame;
}

class VirtualCameraTest : public zul::test::LiveObjectTest {};

// ---- Controls ----------------------------------------------------------------------------------

TEST_F(VirtualCameraTest, ControlsStoreValueAndFlagsWithinTheRange) {
  auto camera = cameraFrom(R"("controls":{
      "brightness":{"min":-64,"max":64,"step":1,"default":0,"value":5,"flags":2,"caps":3},
      "flash":{"mode":0,"caps":2}})");
  LONG value = 0, flags = 0;

  ASSERT_EQ(camera->getControl(ControlId::Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(flags, 2);
  EXPECT_EQ(camera->setControl(ControlId::Brightness, -64, 1), S_OK);
  EXPECT_EQ(camera->setControl(ControlId::Brightness, 64, 2), S_OK);
  EXPECT_EQ(camera->setControl(ControlId::Brightness, 65, 2), E_INVALIDARG);
  EXPECT_EQ(camera->setControl(ControlId::Brightness, -65, 2), E_INVALIDARG);
  ASSERT_EQ(camera->getControl(ControlId::Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 64) << "a refused Set must not store";
  EXPECT_EQ(flags, 2);

  Control range;
  ASSERT_EQ(camera->getControlRange(ControlId::Brightness, &range), S_OK);
  EXPECT_EQ(range.min, -64);
  EXPECT_EQ(range.max, 64);
  EXPECT_EQ(range.step, 1);
  EXPECT_EQ(range.defaultValue, 0);
  EXPECT_EQ(range.caps, 3);

  for (ControlId absent :
       {ControlId::Privacy, ControlId::Exposure, ControlId::Contrast, ControlId::Saturation}) {
    EXPECT_EQ(camera->getControl(absent, &value, &flags), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(camera->setControl(absent, 0, 2), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(camera->getControlRange(absent, &range), E_PROP_ID_UNSUPPORTED);
  }

  Flash flash;
  EXPECT_EQ(camera->setFlash({2, 0}), S_OK);
  EXPECT_EQ(camera->setFlash({3, 0}), E_INVALIDARG);
  ASSERT_EQ(camera->getFlash(&flash), S_OK);
  EXPECT_EQ(flash.mode, 2u);
  EXPECT_EQ(flash.caps, 2u) << "the caps are the driver's";
  auto bare = cameraFrom(R"("formats":[])");
  EXPECT_EQ(bare->getFlash(&flash), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(bare->setFlash({0, 0}), E_PROP_ID_UNSUPPORTED);
}

TEST_F(VirtualCameraTest, ControlsMayBeSetWhileOthersReadThem) {
  auto camera = cameraFrom(R"("controls":{"contrast":{"min":0,"max":100}})");
  std::atomic<bool> torn{false};
  std::thread writer([&] {
    for (LONG i = 0; i < 2000; ++i)
      camera->setControl(ControlId::Contrast, i % 101, i % 101 % 2 + 1);
  });
  for (int i = 0; i < 2000; ++i) {
    LONG value = 0, flags = 0;
    camera->getControl(ControlId::Contrast, &value, &flags);
    if (value < 0 || value > 100 || (value != 0 && flags != (value % 2) + 1)) torn = true;
  }
  writer.join();
  EXPECT_FALSE(torn) << "value and flags must be read as one";
}

// ---- Patterns ----------------------------------------------------------------------------------

// #C08040 in BT.601 limited range, worked by hand:
// Y  = 16  + (65.481*192 + 128.553*128 + 24.966*64) / 255 = 136.10 -> 136
// Cb = 128 + (-37.797*192 - 74.203*128 + 112*64) / 255   =  90.40 ->  90
// Cr = 128 + (112*192 - 93.786*128 - 18.214*64) / 255    = 160.68 -> 161
constexpr BYTE kY = 136, kCb = 90, kCr = 161;
constexpr UINT32 kWidth = 6, kHeight = 4;

struct LayoutCase {
  const char* subtype;
  LONG stride;   // 0: none given, the minimum applies
  LONG pitch;    // the pitch the frame must carry
  DWORD length;  // bytes of image data
  // Checks the pixel at (x, y) of the image at `data` with `pitch`.
  void (*check)(const BYTE* data, LONG pitch, UINT32 x, UINT32 y);
};

const BYTE* rowOf(const BYTE* data, LONG pitch, UINT32 y) { return data + pitch * LONG(y); }
const BYTE* planeRow(const BYTE* data, LONG pitch, UINT32 y) {  // rows below the luma plane
  return data + pitch * LONG(kHeight) + pitch * LONG(y);
}

void expectBytes(const BYTE* p, std::initializer_list<int> bytes) {
  int i = 0;
  for (int b : bytes) EXPECT_EQ(p[i++], b) << "byte " << i - 1;
}

const LayoutCase kLayouts[] = {
    {"RGB32", 0, 24, 96,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       expectBytes(rowOf(d, p, y) + 4 * x, {0x40, 0x80, 0xC0});
     }},
    {"ARGB32", 32, 32, 128,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       expectBytes(rowOf(d, p, y) + 4 * x, {0x40, 0x80, 0xC0, 0xFF});
     }},
    {"RGB32", -24, -24, 96,  // bottom-up
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       expectBytes(rowOf(d, p, y) + 4 * x, {0x40, 0x80, 0xC0});
     }},
    {"RGB24", 0, 20, 80,  // 18 bytes rounded up to a DWORD
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       expectBytes(rowOf(d, p, y) + 3 * x, {0x40, 0x80, 0xC0});
     }},
    {"RGB555", 0, 12, 48,  // 0 11000 10000 01000
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       expectBytes(rowOf(d, p, y) + 2 * x, {0x08, 0x62});
     }},
    {"RGB565", 0, 12, 48,  // 11000 100000 01000
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       expectBytes(rowOf(d, p, y) + 2 * x, {0x08, 0xC4});
     }},
    {"AYUV", 0, 24, 96,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       expectBytes(rowOf(d, p, y) + 4 * x, {kCr, kCb, kY, 0xFF});
     }},
    {"YUY2", 16, 16, 64,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       const BYTE* pair = rowOf(d, p, y) + 4 * (x / 2);
       expectBytes(pair, {kY, kCb, kY, kCr});
     }},
    {"UYVY", 0, 12, 48,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       expectBytes(rowOf(d, p, y) + 4 * (x / 2), {kCb, kY, kCr, kY});
     }},
    {"YVYU", 0, 12, 48,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       expectBytes(rowOf(d, p, y) + 4 * (x / 2), {kY, kCr, kY, kCb});
     }},
    {"NV12", 8, 8, 48,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       EXPECT_EQ(rowOf(d, p, y)[x], kY);
       expectBytes(planeRow(d, p, y / 2) + 2 * (x / 2), {kCb, kCr});
     }},
    {"NV21", 0, 6, 36,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       EXPECT_EQ(rowOf(d, p, y)[x], kY);
       expectBytes(planeRow(d, p, y / 2) + 2 * (x / 2), {kCr, kCb});
     }},
    {"I420", 8, 8, 48,  // U and V planes of pitch 4, two rows each
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       EXPECT_EQ(rowOf(d, p, y)[x], kY);
       const BYTE* u = d + p * LONG(kHeight);
       const BYTE* v = u + (p / 2) * LONG(kHeight / 2);
       EXPECT_EQ(u[(p / 2) * LONG(y / 2) + x / 2], kCb);
       EXPECT_EQ(v[(p / 2) * LONG(y / 2) + x / 2], kCr);
     }},
    {"IYUV", 0, 6, 36,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       EXPECT_EQ(rowOf(d, p, y)[x], kY);
       const BYTE* u = d + p * LONG(kHeight);
       EXPECT_EQ(u[(p / 2) * LONG(y / 2) + x / 2], kCb);
       EXPECT_EQ(u[(p / 2) * LONG(kHeight / 2) + (p / 2) * LONG(y / 2) + x / 2], kCr);
     }},
    {"YV12", 0, 6, 36,
     [](const BYTE* d, LONG p, UINT32 x, UINT32 y) {
       EXPECT_EQ(rowOf(d, p, y)[x], kY);
       const BYTE* v = d + p * LONG(kHeight);
       EXPECT_EQ(v[(p / 2) * LONG(y / 2) + x / 2], kCr);
       EXPECT_EQ(v[(p / 2) * LONG(kHeight / 2) + (p / 2) * LONG(y / 2) + x / 2], kCb);
     }},
};

class SolidColour : public VirtualCameraTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SolidColour, ArrivesWithBt601LimitedRangeValues) {
  const LayoutCase& c = GetParam();
  std::string format = std::string(R"({"subtype":")") + c.subtype + R"(","width":6,"height":4)";
  if (c.stride != 0) format += ",\"stride\":" + std::to_string(c.stride);
  auto camera = cameraFrom(R"("pattern":"#C08040","paced":false,"formats":[)" + format + "}]");

  HRESULT hr;
  FrameRef frame = firstFrame(*camera, 0, &hr);

  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(frame->pitch, c.pitch);
  EXPECT_EQ(frame->length, c.length);
  EXPECT_GE(frame->capacity, frame->length);
  EXPECT_EQ(frame->width, kWidth);
  EXPECT_EQ(frame->height, kHeight);
  EXPECT_EQ(frame->subtype, *subtypeFromName(c.subtype));
  for (UINT32 y = 0; y < kHeight; ++y)
    for (UINT32 x = 0; x < kWidth; ++x) {
      SCOPED_TRACE(::testing::Message() << c.subtype << " at " << x << "," << y);
      c.check(frame->data, frame->pitch, x, y);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SolidColour, ::testing::ValuesIn(kLayouts),
                         [](const auto& param) {
                           return std::string(param.param.subtype) +
                                  (param.param.stride < 0 ? "BottomUp" : "") +
                                  std::to_string(param.index);
                         });

TEST_F(VirtualCameraTest, MjpgDecodesToTheSolidColour) {
  auto camera = cameraFrom(
      R"("pattern":"#C08040","paced":false,"formats":[{"subtype":"MJPG","width":64,"height":48}])");

  HRESULT hr;
  FrameRef frame = firstFrame(*camera, 0, &hr);

  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(frame->pitch, 0);
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  ASSERT_EQ(tjDecompressHeader3(decoder, frame->data, frame->length, &width, &height, &subsampling,
                                &colourspace),
            0);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  std::vector<BYTE> rgb(64 * 48 * 3);
  ASSERT_EQ(tjDecompress2(decoder, frame->data, frame->length, rgb.data(), 64, 0, 48, TJPF_RGB, 0),
            0);
  tjDestroy(decoder);
  int worst = 0;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    worst = std::max(
        {worst, std::abs(rgb[i] - 0xC0), std::abs(rgb[i + 1] - 0x80), std::abs(rgb[i + 2] - 0x40)});
  }
  EXPECT_LE(worst, 3) << "JPEG is lossy, but a flat colour survives nearly exactly";
}

TEST_F(VirtualCameraTest, BarsRunWhiteToBlackAt75Percent) {
  auto camera = cameraFrom(R"("paced":false,"formats":[
      {"subtype":"RGB32","width":16,"height":2},{"subtype":"YUY2","width":16,"height":2}])");

  FrameRef rgb = firstFrame(*camera, 0);
  FrameRef yuy2 = firstFrame(*camera, 1);

  ASSERT_TRUE(rgb && yuy2);
  const BYTE bars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                           {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
  // From R, G, B = 191 (75% of 255) or 0: white is Y 16 + 219 * 191 / 255 = 180, black Y 16 and
  // Cb = Cr = 128.
  const BYTE lumas[8] = {180, 161, 131, 112, 84, 65, 35, 16};
  for (int bar = 0; bar < 8; ++bar) {
    SCOPED_TRACE(bar);
    const BYTE* pixel = rgb->data + rgb->pitch + 8 * bar;  // row 1, first pixel of the bar
    expectBytes(pixel, {bars[bar][2], bars[bar][1], bars[bar][0]});
    EXPECT_EQ(yuy2->data[yuy2->pitch + 4 * bar], lumas[bar]);
  }
  expectBytes(yuy2->data + 4 * 7, {16, 128, 16, 128});
}

// Brightness, contrast and saturation change the picture as a processing amplifier does, in a
// stream already running (at its next frames) as in the next one; an MJPG stream too. Pattern
// #C08040 (R 192, G 128, B 64, grey 139.8); brightness -64..64 (one step is 255/128 of RGB),
// contrast and saturation gains against their defaults.
TEST_F(VirtualCameraTest, PictureControlsChangeTheRenderedPattern) {
  auto camera = cameraFrom(R"("pattern":"#C08040","paced":false,"controls":{
      "brightness":{"min":-64,"max":64,"step":1,"default":0,"value":0},
      "contrast":{"min":0,"max":100,"step":1,"default":50,"value":50},
      "saturation":{"min":0,"max":100,"step":1,"default":50,"value":50}},
      "formats":[{"subtype":"RGB32","width":8,"height":2},{"subtype":"MJPG","width":16,"height":16}])");
  std::unique_ptr<FrameStream> running;
  ASSERT_EQ(camera->openStream(0, &running), S_OK);
  auto pixelOf = [&](FrameStream& stream) {
    FrameRef frame;
    EXPECT_EQ(stream.nextFrame(&frame), S_OK);
    return frame ? std::vector<int>{frame->data[2], frame->data[1], frame->data[0]}
                 : std::vector<int>{};
  };
  EXPECT_EQ(pixelOf(*running), (std::vector<int>{192, 128, 64})) << "neutral: the colour exactly";

  struct Case {
    ControlId control;
    LONG value;
    std::vector<int> rgb;
  } const cases[] = {
      {ControlId::Brightness, 32, {255, 192, 128}},  // +64 each, red clipped
      {ControlId::Brightness, 0, {192, 128, 64}},
      {ControlId::Saturation, 0, {140, 140, 140}},  // grey
      {ControlId::Saturation, 100, {244, 116, 0}},  // twice as far from grey
      {ControlId::Saturation, 50, {192, 128, 64}},
      {ControlId::Contrast, 25, {96, 64, 32}},  // half
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.control)) + "=" + std::to_string(c.value));
    ASSERT_EQ(camera->setControl(c.control, c.value, 2), S_OK);
    // The running stream's buffers are rendered anew; a new stream starts with the change.
    EXPECT_EQ(pixelOf(*running), c.rgb);
    EXPECT_EQ(pixelOf(*running), c.rgb) << "every buffer of the pool";
    std::unique_ptr<FrameStream> fresh;
    ASSERT_EQ(camera->openStream(0, &fresh), S_OK);
    EXPECT_EQ(pixelOf(*fresh), c.rgb);
  }

  // MJPG is encoded anew: the frame decodes to the adjusted colour (half contrast).
  FrameRef jpeg = firstFrame(*camera, 1);
  ASSERT_TRUE(jpeg);
  tjhandle decoder = tjInitDecompress();
  std::vector<BYTE> rgb(16 * 16 * 3);
  ASSERT_EQ(tjDecompress2(decoder, jpeg->data, jpeg->length, rgb.data(), 16, 0, 16, TJPF_RGB, 0),
            0);
  tjDestroy(decoder);
  EXPECT_NEAR(rgb[0], 96, 3);
  EXPECT_NEAR(rgb[1], 64, 3);
  EXPECT_NEAR(rgb[2], 32, 3);
}

struct Refusal {
  const char* format;
  HRESULT hr;
};

// (An odd side of a subsampled format is refused earlier, by the description's parser.)
TEST_F(VirtualCameraTest, OpenStreamRefusesWhatItCannotRender) {
  const Refusal refusals[] = {
      {R"({"subtype":"H264","width":640,"height":480})", MF_E_INVALIDMEDIATYPE},
      {R"({"subtype":"RGB8","width":640,"height":480})", MF_E_INVALIDMEDIATYPE},
      {R"({"subtype":"YUY2"})", MF_E_INVALIDMEDIATYPE},
      {R"({"subtype":"YUY2","width":4,"height":4,"stride":6})", MF_E_INVALIDMEDIATYPE},
      {R"({"subtype":"YUY2","width":4,"height":4,"stride":-8})", MF_E_INVALIDMEDIATYPE},
      {R"({"subtype":"I420","width":4,"height":4,"stride":5})", MF_E_INVALIDMEDIATYPE},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.format);
    auto camera = cameraFrom(std::string(R"("formats":[)") + r.format + "]");
    std::unique_ptr<FrameStream> stream;
    EXPECT_EQ(camera->openStream(0, &stream), r.hr);
    EXPECT_FALSE(stream);
    EXPECT_EQ(camera->openStream(1, &stream), E_INVALIDARG);
  }
}

// ---- Streams -----------------------------------------------------------------------------------

TEST_F(VirtualCameraTest, PacedFramesKeepTheRateAndCountUp) {
  auto camera = cameraFrom(R"("formats":[{"subtype":"NV12","width":4,"height":2,"fps":[50,1]}])");
  std::unique_ptr<FrameStream> stream;
  ASSERT_EQ(camera->openStream(0, &stream), S_OK);

  const auto start = Clock::now();
  for (UINT64 n = 0; n < 6; ++n) {
    FrameRef frame;
    ASSERT_EQ(stream->nextFrame(&frame), S_OK);
    EXPECT_EQ(frame->sequence, n);
    EXPECT_EQ(frame->timestamp, LONGLONG(n) * 200'000);  // 20 ms in 100-ns units
  }
  const auto elapsed = Clock::now() - start;

  // Frame 5 is due 100 ms after the start; loose bounds, this is no timing benchmark.
  EXPECT_GE(elapsed, milliseconds(95));
  EXPECT_LT(elapsed, milliseconds(2000));
}

TEST_F(VirtualCameraTest, UnpacedFramesComeAtOnceWithNominalTimes) {
  auto camera = cameraFrom(
      R"("paced":false,"formats":[{"subtype":"YUY2","width":4,"height":2,"fps":[30000,1001]}])");
  std::unique_ptr<FrameStream> stream;
  ASSERT_EQ(camera->openStream(0, &stream), S_OK);

  const auto start = Clock::now();
  FrameRef frame;
  for (int n = 0; n < 300; ++n) ASSERT_EQ(stream->nextFrame(&frame), S_OK);

  EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "300 frames at 29.97 fps take 10 s";
  EXPECT_EQ(frame->sequence, 299u);
  EXPECT_EQ(frame->timestamp, 299LL * 10'000'000 * 1001 / 30000);
}

TEST_F(VirtualCameraTest, ReleasedFramesReturnToThePool) {
  StreamSettings settings;
  settings.poolSize = 2;
  settings.poolWait = milliseconds(100);
  auto camera =
      cameraFrom(R"("paced":false,"formats":[{"subtype":"RGB24","width":4,"height":2}])", settings);
  std::unique_ptr<FrameStream> stream;
  ASSERT_EQ(camera->openStream(0, &stream), S_OK);

  FrameRef first, second, third;
  ASSERT_EQ(stream->nextFrame(&first), S_OK);
  ASSERT_EQ(stream->nextFrame(&second), S_OK);
  EXPECT_NE(first->data, second->data) << "two held frames share no buffer";
  EXPECT_EQ(stream->nextFrame(&third), MF_E_SAMPLEALLOCATOR_EMPTY) << "both buffers are held";
  EXPECT_FALSE(third);

  const BYTE* firstData = first->data;
  first.reset();
  ASSERT_EQ(stream->nextFrame(&third), S_OK);
  EXPECT_EQ(third->data, firstData) << "the released buffer is handed out again";
  EXPECT_EQ(third->sequence, 2u) << "the refused call took no sequence number";
  EXPECT_EQ(second->sequence, 1u) << "each handout keeps its own sequence";

  // A frame may outlive its stream and its camera.
  stream.reset();
  camera.reset();
  EXPECT_EQ(third->data[0], second->data[0]);
}

// A stream's buffers are page memory (views of the stream's one image), mapped as their slots are
// first handed out and unmapped when the stream and its frames are gone. A compressed format's
// pattern is encoded once and kept by the camera; a raw layout keeps nothing after its streams.
struct PoolMemoryCase {
  const char* name;
  const char* format;
  size_t kept;  // mappings the camera keeps for the format
};

class PoolMemoryTest : public VirtualCameraTest,
                       public testing::WithParamInterface<PoolMemoryCase> {};

TEST_P(PoolMemoryTest, BuffersAreMappedAsTheyAreUsedAndUnmappedWithTheirStream) {
  auto camera = cameraFrom(std::string(R"("paced":false,"formats":[)") + GetParam().format + "]");
  const size_t before = pageUsage().mappings;
  const size_t kept = GetParam().kept;
  std::unique_ptr<FrameStream> first;
  ASSERT_EQ(camera->openStream(0, &first), S_OK);
  EXPECT_EQ(pageUsage().mappings, before + kept);
  FrameRef held, next;
  ASSERT_EQ(first->nextFrame(&held), S_OK);
  ASSERT_EQ(first->nextFrame(&next), S_OK);
  next.reset();
  ASSERT_EQ(first->nextFrame(&next), S_OK);
  EXPECT_EQ(pageUsage().mappings, before + kept + 2) << "a buffer for each of the two slots used";

  std::unique_ptr<FrameStream> second;
  ASSERT_EQ(camera->openStream(0, &second), S_OK);
  EXPECT_EQ(pageUsage().mappings, before + kept + 2) << "nothing encoded again";
  FrameRef other;
  ASSERT_EQ(second->nextFrame(&other), S_OK);
  EXPECT_NE(other->data, held->data);
  ASSERT_EQ(other->length, held->length);
  EXPECT_EQ(std::memcmp(other->data, held->data, held->length), 0);

  first.reset();
  EXPECT_EQ(pageUsage().mappings, before + kept + 3) << "frames held keep their stream's buffers";
  held.reset();
  next.reset();
  EXPECT_EQ(pageUsage().mappings, before + kept + 1);
  second.reset();
  other.reset();
  EXPECT_EQ(pageUsage().mappings, before + kept);
  camera.reset();
  EXPECT_EQ(pageUsage().mappings, before);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PoolMemoryTest,
    testing::Values(PoolMemoryCase{"Yuy2", R"({"subtype":"YUY2","width":64,"height":48})", 0},
                    PoolMemoryCase{"Nv12", R"({"subtype":"NV12","width":64,"height":48})", 0},
                    PoolMemoryCase{"Mjpg", R"({"subtype":"MJPG","width":64,"height":48})", 1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(VirtualCameraTest, CancelWakesAWaitingNextFrame) {
  StreamSettings settings;
  settings.poolSize = 1;
  // One frame a second, and one buffer: the second nextFrame waits both for its time and, while
  // the first frame is held, for the buffer.
  auto camera =
      cameraFrom(R"("formats":[{"subtype":"NV12","width":4,"height":2,"fps":[1,1]}])", settings);
  std::unique_ptr<FrameStream> stream;
  ASSERT_EQ(camera->openStream(0, &stream), S_OK);
  FrameRef held;
  ASSERT_EQ(stream->nextFrame(&held), S_OK);

  HRESULT waited = S_OK;
  Clock::duration waitedFor{};
  std::thread consumer([&] {
    const auto start = Clock::now();
    FrameRef frame;
    waited = stream->nextFrame(&frame);
    waitedFor = Clock::now() - start;
  });
  std::this_thread::sleep_for(milliseconds(50));
  stream->cancel();
  consumer.join();

  EXPECT_EQ(waited, MF_E_OPERATION_CANCELLED);
  EXPECT_LT(waitedFor, milliseconds(700));
  FrameRef after;
  EXPECT_EQ(stream->nextFrame(&after), MF_E_OPERATION_CANCELLED);
}

// The bounded wait: it ends at the frame's due time with the frame, at its own limit, or on
// wake() (also one made before the wait began) with S_FALSE, and the stream goes on after a wake;
// with every buffer held it ends when one comes back.
TEST_F(VirtualCameraTest, WaitFrameEndsAtTheDueTimeItsLimitAWakeOrAReturnedBuffer) {
  StreamSettings settings;
  settings.poolSize = 1;
  settings.poolWait = milliseconds(3000);
  auto camera =
      cameraFrom(R"("formats":[{"subtype":"NV12","width":4,"height":2,"fps":[5,1]}])", settings);
  std::unique_ptr<FrameStream> stream;
  ASSERT_EQ(camera->openStream(0, &stream), S_OK);
  FrameRef frame;
  const auto start = Clock::now();
  ASSERT_EQ(stream->waitFrame(&frame, start), S_OK) << "frame 0 is due at the start";
  frame.reset();

  EXPECT_EQ(stream->waitFrame(&frame, Clock::now() + milliseconds(20)), S_FALSE)
      << "frame 1 is due in 200 ms";
  EXPECT_EQ(frame, nullptr);
  EXPECT_LT(Clock::now() - start, milliseconds(150));

  stream->wake();  // no one waits yet: the next wait returns at once
  auto before = Clock::now();
  EXPECT_EQ(stream->waitFrame(&frame, Clock::now() + std::chrono::seconds(5)), S_FALSE);
  EXPECT_LT(Clock::now() - before, milliseconds(100));

  std::thread waker([&] {
    std::this_thread::sleep_for(milliseconds(20));
    stream->wake();
  });
  before = Clock::now();
  EXPECT_EQ(stream->waitFrame(&frame, Clock::now() + std::chrono::seconds(5)), S_FALSE);
  waker.join();
  EXPECT_LT(Clock::now() - before, milliseconds(150)) << "woken before frame 1 was due";

  ASSERT_EQ(stream->waitFrame(&frame, Clock::now() + std::chrono::seconds(5)), S_OK);
  EXPECT_GE(Clock::now() - start, milliseconds(190));
  EXPECT_EQ(frame->sequence, 1u);

  // Frame 2 is due, but its one buffer is held until another thread lets it go.
  std::this_thread::sleep_for(milliseconds(250));
  std::thread giver([&] {
    std::this_thread::sleep_for(milliseconds(50));
    frame.reset();
  });
  FrameRef next;
  before = Clock::now();
  ASSERT_EQ(stream->waitFrame(&next, Clock::now() + std::chrono::seconds(5)), S_OK);
  giver.join();
  EXPECT_GE(Clock::now() - before, milliseconds(40));
  EXPECT_LT(Clock::now() - before, milliseconds(1000)) << "long before the end of the pool wait";
  EXPECT_EQ(next->sequence, 2u);
}

TEST_F(VirtualCameraTest, ConcurrentConsumersGetEachFrameOnce) {
  auto camera = cameraFrom(R"("paced":false,"formats":[{"subtype":"YUY2","width":4,"height":2}])");
  std::unique_ptr<FrameStream> stream;
  ASSERT_EQ(camera->openStream(0, &stream), S_OK);

  std::vector<UINT64> seen[2];
  auto consume = [&](int who) {
    for (int i = 0; i < 200; ++i) {
      FrameRef frame;
      if (stream->nextFrame(&frame) == S_OK) seen[who].push_back(frame->sequence);
    }
  };
  std::thread a(consume, 0), b(consume, 1);
  a.join();
  b.join();

  std::vector<UINT64> all(seen[0]);
  all.insert(all.end(), seen[1].begin(), seen[1].end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 400u);
  for (UINT64 i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace zul::platform
