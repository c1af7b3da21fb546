// MJPG to RGB32 at four frame sizes: the platform's converter (strips of MCU rows converted as
// they are decoded) against libyuv's own MJPGToARGB on the same 4:2:2 JPEG, as a UVC camera sends
// it (a detailed picture, and the virtual camera's bars); and the first decode of a fresh converter
// against a steady one. Each pair is timed alternately in one loop; the counters give each side's
// time per frame and their ratio.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <turbojpeg.h>

#include <zulplatform/mf.h>

#include "convert/frame_converter.h"
#ifdef ZUL_BENCH_VIRTUAL_PATTERN
#include "devices/virtual/test_pattern.h"
#endif

namespace {

using zul::platform::FrameBuffer;
using zul::platform::FrameConverter;

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// A picture with ramps, bars and fine detail (much to entropy-decode), compressed at quality 90,
// 4:2:2.
std::vector<BYTE> detailedJpeg(Size size) {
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

#ifdef ZUL_BENCH_VIRTUAL_PATTERN
// The virtual camera's own MJPG frame of its colour bars (4:2:2, quality 90: little to decode).
std::vector<BYTE> barsJpeg(Size size) {
  zul::platform::NativeFormat format;
  format.subtype = MFVideoFormat_MJPG;
  format.width = static_cast<UINT32>(size.width);
  format.height = static_cast<UINT32>(size.height);
  zul::platform::RenderedFrame rendered;
  if (FAILED(zul::platform::renderPattern(format, zul::platform::Pattern{}, &rendered))) return {};
  const BYTE* data = rendered.bytes.data() + rendered.dataOffset;
  return std::vector<BYTE>(data, data + rendered.length);
}
#endif

// range(1): 0 the detailed picture, 1 the virtual camera's bars.
std::vector<BYTE> benchJpeg(const benchmark::State& state, Size size) {
#ifdef ZUL_BENCH_VIRTUAL_PATTERN
  if (state.range(1) == 1) return barsJpeg(size);
#else
  (void)state;
#endif
  return detailedJpeg(size);
}

const char* contentName(const benchmark::State& state) {
  return state.range(1) == 1 ? " bars" : " detail";
}

void contentArgs(benchmark::internal::Benchmark* b) {
  for (int content = 0; content < 2; ++content) {
#ifndef ZUL_BENCH_VIRTUAL_PATTERN
    if (content == 1) break;
#endif
    for (int size = 0; size < 4; ++size) b->Args({size, content});
  }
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

// Times `first` and `second` alternately, a frame each per iteration, so that the shared
// machine's load falls on both alike; reports each one's mean time per frame in microseconds and
// their ratio.
template <typename First, typename Second>
void runPaired(benchmark::State& state, Size size, const char* firstName, First first,
               const char* secondName, Second second) {
  using Clock = std::chrono::steady_clock;
  Clock::duration firstTime{}, secondTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!first()) state.SkipWithError(firstName);
    const auto t1 = Clock::now();
    if (!second()) state.SkipWithError(secondName);
    secondTime += Clock::now() - t1;
    firstTime += t1 - t0;
  }
  const double n = static_cast<double>(state.iterations());
  const double firstUs = std::chrono::duration<double, std::micro>(firstTime).count() / n;
  const double secondUs = std::chrono::duration<double, std::micro>(secondTime).count() / n;
  state.counters[std::string(firstName) + "_us"] = firstUs;
  state.counters[std::string(secondName) + "_us"] = secondUs;
  state.counters["ratio"] = firstUs / secondUs;
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                 contentName(state));
}

// The platform's converter, as the source reader calls it for each frame of a stream, against
// libyuv's MJPGToARGB (its own libjpeg use, limited-range colours) on the same frame.
void BM_MjpgConverterVsLibyuv(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  std::vector<BYTE> jpeg = benchJpeg(state, size);
  std::vector<BYTE> ours(static_cast<size_t>(size.width) * size.height * 4);
  std::vector<BYTE> theirs(ours.size());
  FrameConverter converter;
  const FrameBuffer frame = mjpgFrame(jpeg, size);
  runPaired(
      state, size, "converter",
      [&] {
        const bool ok = converter.toRgb32(frame, ours.data(), size.width * 4) == S_OK;
        benchmark::DoNotOptimize(ours.data());
        return ok;
      },
      "libyuv",
      [&] {
        const bool ok = libyuv::MJPGToARGB(jpeg.data(), jpeg.size(), theirs.data(), size.width * 4,
                                           size.width, size.height, size.width, size.height) == 0;
        benchmark::DoNotOptimize(theirs.data());
        return ok;
      });
}
BENCHMARK(BM_MjpgConverterVsLibyuv)->Apply(contentArgs)->MinTime(0.5);

// A stream's first frame (a converter made for it: its decoder and strip buffer are set up then)
// against a steady frame of a converter that has decoded before.
void BM_MjpgFirstVsSteadyFrame(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  std::vector<BYTE> jpeg = benchJpeg(state, size);
  std::vector<BYTE> argb(static_cast<size_t>(size.width) * size.height * 4);
  FrameConverter steady;
  const FrameBuffer frame = mjpgFrame(jpeg, size);
  steady.toRgb32(frame, argb.data(), size.width * 4);
  runPaired(
      state, size, "first",
      [&] {
        auto fresh = std::make_unique<FrameConverter>();
        const bool ok = fresh->toRgb32(frame, argb.data(), size.width * 4) == S_OK;
        benchmark::DoNotOptimize(argb.data());
        return ok;
      },
      "steady",
      [&] {
        const bool ok = steady.toRgb32(frame, argb.data(), size.width * 4) == S_OK;
        benchmark::DoNotOptimize(argb.data());
        return ok;
      });
}
BENCHMARK(BM_MjpgFirstVsSteadyFrame)->Apply(contentArgs)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
