// MJPG to RGB32 at four frame sizes: the platform's converter (strips of MCU rows converted as
// they are decoded) against libyuv's own MJPGToARGB on the same 4:2:2 JPEG, as a UVC camera sends
// it; and the first decode of a fresh converter against a steady one. Time per iteration is time
// per frame.
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <turbojpeg.h>

#include <zulplatform/mf.h>

#include "convert/frame_converter.h"

namespace {

using zul::platform::FrameBuffer;
using zul::platform::FrameConverter;

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// A camera-like picture (ramps, bars and fine detail) compressed at quality 90, 4:2:2.
std::vector<BYTE> cameraJpeg(Size size) {
  std::vector<BYTE> bgrx(static_cast<size_t>(size.width) * size.height * 4);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      BYTE* px = &bgrx[(static_cast<size_t>(y) * size.width + x) * 4];
      const int bar = x * 8 / size.width;
      px[0] = static_cast<BYTE>((bar & 1) ? 230 : (x * 255 / size.width));
      px[1] = static_cast<BYTE>((bar & 2) ? 220 : (y * 255 / size.height));
      px[2] = static_cast<BYTE>((bar & 4) ? 200 : ((x ^ y) & 0x3F) * 3);
      px[3] = 0xFF;
    }
  tjhandle encoder = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long length = 0;
  tjCompress2(encoder, bgrx.data(), size.width, size.width * 4, size.height, TJPF_BGRX, &jpeg,
              &length, TJSAMP_422, 90, 0);
  std::vector<BYTE> out(jpeg, jpeg + length);
  tjFree(jpeg);
  tjDestroy(encoder);
  return out;
}

FrameBuffer mjpgFrame(std::vector<BYTE>& jpeg, Size size) {
  FrameBuffer frame;
  frame.subtype = MFVideoFormat_MJPG;
  frame.data = jpeg.data();
  frame.length = static_cast<DWORD>(jpeg.size());
  frame.width = static_cast<UINT32>(size.width);
  frame.height = static_cast<UINT32>(size.height);
  return frame;
}

void setLabel(benchmark::State& state, Size size) {
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
  state.SetItemsProcessed(state.iterations());
}

// The anchor: libyuv's MJPGToARGB (its own libjpeg use, limited-range colours).
void BM_LibyuvMjpgToArgb(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  std::vector<BYTE> jpeg = cameraJpeg(size);
  std::vector<BYTE> argb(static_cast<size_t>(size.width) * size.height * 4);
  for (auto _ : state) {
    if (libyuv::MJPGToARGB(jpeg.data(), jpeg.size(), argb.data(), size.width * 4, size.width,
                           size.height, size.width, size.height) != 0)
      state.SkipWithError("MJPGToARGB failed");
    benchmark::DoNotOptimize(argb.data());
  }
  setLabel(state, size);
}
BENCHMARK(BM_LibyuvMjpgToArgb)->DenseRange(0, 3);

// The platform's converter, as the source reader calls it for each frame of a stream.
void BM_ConverterMjpgToRgb32(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  std::vector<BYTE> jpeg = cameraJpeg(size);
  std::vector<BYTE> argb(static_cast<size_t>(size.width) * size.height * 4);
  FrameConverter converter;
  const FrameBuffer frame = mjpgFrame(jpeg, size);
  for (auto _ : state) {
    if (converter.toRgb32(frame, argb.data(), size.width * 4) != S_OK)
      state.SkipWithError("toRgb32 failed");
    benchmark::DoNotOptimize(argb.data());
  }
  setLabel(state, size);
}
BENCHMARK(BM_ConverterMjpgToRgb32)->DenseRange(0, 3);

// A stream's first frame: a converter made for it decodes once (its decoder and strip buffer are
// set up then). Set beside BM_ConverterMjpgToRgb32 of the same size.
void BM_ConverterFirstMjpgFrame(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  std::vector<BYTE> jpeg = cameraJpeg(size);
  std::vector<BYTE> argb(static_cast<size_t>(size.width) * size.height * 4);
  const FrameBuffer frame = mjpgFrame(jpeg, size);
  for (auto _ : state) {
    auto converter = std::make_unique<FrameConverter>();
    if (converter->toRgb32(frame, argb.data(), size.width * 4) != S_OK)
      state.SkipWithError("toRgb32 failed");
    benchmark::DoNotOptimize(argb.data());
  }
  setLabel(state, size);
}
BENCHMARK(BM_ConverterFirstMjpgFrame)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
