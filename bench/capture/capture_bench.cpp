// Cost of a captured frame through the source reader, from an unpaced virtual camera, at four
// frame sizes: pass-through YUY2 (the sample references the device buffer) against a plain
// memcpy of the frame, and RGB32 through the reader against the bare libyuv conversion of the
// same frame. Time per iteration is time per frame; items per second are frames per second.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>
#include <zulplatform/platform.h>

namespace {

struct Size {
  UINT32 width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// A machine with one unpaced YUY2 camera of the size, and a synchronous reader on it.
class Capture {
 public:
  Capture(Size size, bool rgb32) {
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    const std::string json =
        "{\"cameras\": [{\"name\": \"Bench\", \"paced\": false, \"pattern\": "
        "\"bars\", \"formats\": [{\"subtype\": \"YUY2\", \"width\": " +
        std::to_string(size.width) + ", \"height\": " + std::to_string(size.height) + "}]}]}";
    if (FAILED(PlatformLoadMachine(json.c_str(), "bench", nullptr, 0))) return;
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(attributes.put(), 1);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    if (FAILED(MFEnumDeviceSources(attributes.get(), &devices, &count)) || count == 0) return;
    ComPtr<IMFMediaSource> source;
    devices[0]->ActivateObject(IID_IMFMediaSource, source.putVoid());
    for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
    CoTaskMemFree(devices);
    ComPtr<IMFAttributes> readerAttributes;
    MFCreateAttributes(readerAttributes.put(), 1);
    readerAttributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
    if (FAILED(MFCreateSourceReaderFromMediaSource(source.get(), readerAttributes.get(),
                                                   reader_.put())))
      return;
    if (rgb32) {
      ComPtr<IMFMediaType> type;
      MFCreateMediaType(type.put());
      type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
      type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
      type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{size.width} << 32) | size.height);
      if (FAILED(reader_->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr,
                                              type.get())))
        reader_.reset();
    }
    // The first read opens the device stream (it renders the pattern) and fills the output pool:
    // set-up, not the cost of a frame.
    if (reader_ && !readFrame()) reader_.reset();
  }
  ~Capture() {
    reader_.reset();
    PlatformLoadMachine("{}", "bench", nullptr, 0);
    MFShutdown();
  }

  // One frame, read and touched (its first byte), then released.
  bool readFrame() {
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    if (FAILED(reader_->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr,
                                   sample.put())))
      return false;
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    sample->GetBufferByIndex(0, buffer.put());
    buffer->Lock(&data, nullptr, &length);
    benchmark::DoNotOptimize(*data);
    buffer->Unlock();
    return true;
  }
  explicit operator bool() const { return static_cast<bool>(reader_); }

 private:
  ComPtr<IMFSourceReader> reader_;
};

void setLabels(benchmark::State& state, Size size) {
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}

void readerBench(benchmark::State& state, bool rgb32) {
  const Size size = kSizes[state.range(0)];
  Capture capture(size, rgb32);
  if (!capture) {
    state.SkipWithError("no reader");
    return;
  }
  for (auto _ : state)
    if (!capture.readFrame()) {
      state.SkipWithError("read failed");
      break;
    }
  setLabels(state, size);
}

void BM_PassThroughYuy2(benchmark::State& state) { readerBench(state, false); }
void BM_ReaderRgb32(benchmark::State& state) { readerBench(state, true); }

// The frame a camera hands out, fresh in memory as each new device buffer is: a pool of four
// frames used in turn, so that the baselines do not run from a warm cache the reader never has.
struct Frames {
  explicit Frames(Size size) : bytes(size_t{size.width} * 2 * size.height) {
    for (auto& f : frames) f.assign(bytes, 0x80);
  }
  const BYTE* next() { return frames[(turn++) % 4].data(); }
  size_t bytes;
  std::vector<BYTE> frames[4];
  size_t turn = 0;
};

void BM_MemcpyYuy2(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  Frames frames(size);
  std::vector<BYTE> destination(frames.bytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), frames.next(), frames.bytes);
    benchmark::ClobberMemory();
  }
  setLabels(state, size);
}

void BM_LibyuvYuy2ToArgb(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  Frames frames(size);
  std::vector<BYTE> destination(size_t{size.width} * 4 * size.height);
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  for (auto _ : state) {
    libyuv::YUY2ToARGB(frames.next(), w * 2, destination.data(), w * 4, w, h);
    benchmark::ClobberMemory();
  }
  setLabels(state, size);
}

// Interleaved per size, so each figure and its baseline run side by side.
void registerAll() {
  for (int i = 0; i < 4; ++i) {
    benchmark::RegisterBenchmark("PassThroughYuy2", BM_PassThroughYuy2)->Arg(i)->UseRealTime();
    benchmark::RegisterBenchmark("MemcpyYuy2", BM_MemcpyYuy2)->Arg(i)->UseRealTime();
    benchmark::RegisterBenchmark("ReaderRgb32", BM_ReaderRgb32)->Arg(i)->UseRealTime();
    benchmark::RegisterBenchmark("LibyuvYuy2ToArgb", BM_LibyuvYuy2ToArgb)->Arg(i)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
