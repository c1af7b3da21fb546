// Heap allocations per frame through the source reader, in steady state: none for pass-through
// and raw-to-RGB32 conversion (samples, buffers and attribute stores are recycled), and no more
// than libjpeg-turbo's own for MJPEG. The process's allocator entry points are interposed here and
// count every call from every thread while a window of frames runs.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#define XMD_H
#include <jpeglib.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "support/capture_fixture.h"
#include "support/reader_callback.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUL_ALLOCATIONS_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUL_ALLOCATIONS_COUNTED 0
#endif
#endif
#ifndef ZUL_ALLOCATIONS_COUNTED
#define ZUL_ALLOCATIONS_COUNTED 1
#endif

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

}  // namespace

#if ZUL_ALLOCATIONS_COUNTED
namespace {

void counted() {
  if (gCounting.load(std::memory_order_relaxed))
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// glibc's own entry points, which the interposed ones forward to. operator new and the C++
// library's allocations reach these too, so every heap allocation of the process is counted.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
  counted();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  counted();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  counted();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  counted();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  counted();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  counted();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
void free(void* pointer) { __libc_free(pointer); }
}
#endif

namespace {

using zul::test::cameraJson;
using zul::test::loadMachine;
using zul::test::machineJson;

constexpr int kWarmUpFrames = 20;
constexpr int kCountedFrames = 100;

UINT64 pack(UINT32 high, UINT32 low) { return (UINT64{high} << 32) | low; }

// Counts the allocations made while it lives (a window of frames).
class AllocationWindow {
 public:
  AllocationWindow() { start(); }
  ~AllocationWindow() { stop(); }
  static void start() {
    gAllocations.store(0);
    gCounting.store(true);
  }
  static long stop() {
    gCounting.store(false);
    return gAllocations.load();
  }
};

// Asks for the next frame from inside the callback, as hosts do, and counts the allocations of
// the kCountedFrames deliveries after the warm-up.
class CountingCallback final : public zul::test::ReaderCallbackBase {
 public:
  IMFSourceReader* reader = nullptr;

  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD, DWORD, LONGLONG,
                                         IMFSample* sample) override {
    if (FAILED(status) || sample == nullptr || FAILED(zul::test::touchFirstByte(sample)))
      return finish(E_FAIL);
    ++frames_;
    if (frames_ == kWarmUpFrames) AllocationWindow::start();
    if (frames_ == kWarmUpFrames + kCountedFrames) {
      allocations_ = AllocationWindow::stop();
      return finish(S_OK);
    }
    if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                                  nullptr)))
      return finish(E_FAIL);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  // The counted window's allocations, or -1 when the reads did not complete.
  long wait() {
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, std::chrono::seconds(30), [&] { return finished_; })) return -1;
    return SUCCEEDED(result_) ? allocations_ : -1;
  }

 private:
  HRESULT finish(HRESULT result) {
    AllocationWindow::stop();
    std::lock_guard lock(mutex_);
    finished_ = true;
    result_ = result;
    done_.notify_all();
    return S_OK;
  }

  int frames_ = 0;  // on the delivering thread only
  long allocations_ = 0;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  HRESULT result_ = E_FAIL;
};

// libjpeg-turbo alone: the allocations of one steady decode of `jpeg`, made as the platform's
// converter makes it (one decompressor kept between frames, fast DCT, raw planes one strip of
// MCU rows at a time, BGRX scanlines for samplings without a raw conversion).
double libjpegAllocationsPerFrame(const std::vector<BYTE>& jpeg) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  std::vector<BYTE> strip, row;
  constexpr int kDecodes = 20;
  long allocations = 0;
  for (int i = 0; i < kDecodes + 2; ++i) {
    if (i == 2) AllocationWindow::start();  // after the decoder's first frames
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.dct_method = JDCT_IFAST;
    const bool raw = info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr &&
                     info.comp_info[1].h_samp_factor == 1 && info.comp_info[1].v_samp_factor == 1;
    info.raw_data_out = raw ? TRUE : FALSE;
    if (!raw) info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    if (raw) {
      JSAMPROW rows[3][2 * DCTSIZE];
      JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
      size_t total = 0, strides[3];
      for (int c = 0; c < 3; ++c) {
        strides[c] = size_t{info.comp_info[c].width_in_blocks} * DCTSIZE;
        total += strides[c] * info.comp_info[c].v_samp_factor * DCTSIZE;
      }
      if (strip.size() < total) strip.resize(total);
      BYTE* plane = strip.data();
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < info.comp_info[c].v_samp_factor * DCTSIZE; ++r)
          rows[c][r] = plane, plane += strides[c];
      const int stripRows = info.max_v_samp_factor * DCTSIZE;
      for (JDIMENSION top = 0; top < info.output_height; top += stripRows)
        jpeg_read_raw_data(&info, planes, static_cast<JDIMENSION>(stripRows));
    } else {
      if (row.size() < size_t{info.output_width} * 4) row.resize(size_t{info.output_width} * 4);
      JSAMPROW out = row.data();
      while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, &out, 1);
    }
    jpeg_finish_decompress(&info);
  }
  allocations = AllocationWindow::stop();
  jpeg_destroy_decompress(&info);
  return static_cast<double>(allocations) / kDecodes;
}

struct AllocationCase {
  const char* name;
  const char* nativeSubtype;  // of the camera's one format
  bool rgb32;                 // read as RGB32, converted by the reader
  bool async;                 // through the callback, else synchronous ReadSample
  bool paced = false;         // frames due at 1000 fps: each read waits for its frame
};

class ReaderAllocationTest : public zul::test::CaptureTest,
                             public testing::WithParamInterface<AllocationCase> {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
#if !ZUL_ALLOCATIONS_COUNTED
    GTEST_SKIP() << "allocations are not counted under a sanitizer, whose allocator replaces "
                    "the interposed one";
#endif
    const AllocationCase& c = GetParam();
    const std::string fps = c.paced ? R"(, "fps": [1000, 1])" : "";
    loadMachine(machineJson(cameraJson("Front",
                                       std::string(R"({"subtype": ")") + c.nativeSubtype +
                                           R"(", "width": 640, "height": 480)" + fps + "}",
                                       "#C08040", c.paced)));
  }

  // A reader on the camera, delivering `subtype` (RGB32 by conversion) to `callback` if given.
  static HRESULT open(const GUID& subtype, IMFSourceReaderCallback* callback,
                      ComPtr<IMFSourceReader>* reader) {
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    ComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.put(), 2);
    if (FAILED(hr)) return hr;
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (hr = MFEnumDeviceSources(attributes.get(), &devices, &count); FAILED(hr)) return hr;
    ComPtr<IMFMediaSource> source;
    hr = count == 1 ? devices[0]->ActivateObject(IID_IMFMediaSource, source.putVoid()) : E_FAIL;
    for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
    CoTaskMemFree(devices);
    if (FAILED(hr)) return hr;
    ComPtr<IMFAttributes> options;
    MFCreateAttributes(options.put(), 2);
    options->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
    if (callback != nullptr) options->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
    if (hr = MFCreateSourceReaderFromMediaSource(source.get(), options.get(), reader->put());
        FAILED(hr))
      return hr;
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, pack(640, 480));
    return (*reader)->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get());
  }

  // The allocations of kCountedFrames synchronous reads after the warm-up, or -1 on a failure.
  static long countSynchronous(IMFSourceReader* reader) {
    long allocations = 0;
    for (int i = 0; i < kWarmUpFrames + kCountedFrames; ++i) {
      if (i == kWarmUpFrames) AllocationWindow::start();
      DWORD stream = 0, flags = 0;
      LONGLONG time = 0;
      ComPtr<IMFSample> sample;
      const HRESULT hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &stream, &flags,
                                            &time, sample.put());
      if (FAILED(hr) || !sample || FAILED(zul::test::touchFirstByte(sample.get()))) {
        AllocationWindow::stop();
        return -1;
      }
    }
    allocations = AllocationWindow::stop();
    return allocations;
  }

  // The reader's allocations over the counted frames (-1 on a failure).
  static long countReader(const AllocationCase& c) {
    const GUID subtype = c.rgb32 ? MFVideoFormat_RGB32 : nativeSubtype(c);
    if (!c.async) {
      ComPtr<IMFSourceReader> reader;
      if (FAILED(open(subtype, nullptr, &reader))) return -1;
      return countSynchronous(reader.get());
    }
    CountingCallback callback;
    long allocations = -1;
    {
      ComPtr<IMFSourceReader> reader;
      if (FAILED(open(subtype, &callback, &reader))) return -1;
      callback.reader = reader.get();
      if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr,
                                    nullptr, nullptr)))
        return -1;
      allocations = callback.wait();
    }
    // The delivery lets go of the callback after OnReadSample has returned.
    EXPECT_TRUE(zul::test::waitFor([&] { return callback.refs() == 1; }));
    return allocations;
  }

  static GUID nativeSubtype(const AllocationCase& c) {
    if (std::strcmp(c.nativeSubtype, "NV12") == 0) return MFVideoFormat_NV12;
    if (std::strcmp(c.nativeSubtype, "MJPG") == 0) return MFVideoFormat_MJPG;
    return MFVideoFormat_YUY2;
  }

  // The camera's JPEG frame as it comes, read pass-through.
  static std::vector<BYTE> jpegFrame() {
    ComPtr<IMFSourceReader> reader;
    std::vector<BYTE> bytes;
    if (FAILED(open(MFVideoFormat_MJPG, nullptr, &reader))) return bytes;
    DWORD stream = 0, flags = 0;
    LONGLONG time = 0;
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &stream, &flags, &time,
                                  sample.put())) ||
        !sample || FAILED(sample->GetBufferByIndex(0, buffer.put())))
      return bytes;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
      bytes.assign(data, data + length);
      buffer->Unlock();
    }
    return bytes;
  }
};

TEST_P(ReaderAllocationTest, SteadyFramesAllocateNoMoreThanTheDecoderDoes) {
  const AllocationCase& c = GetParam();
  long limit = 0;
  if (nativeSubtype(c) == MFVideoFormat_MJPG) {
    const std::vector<BYTE> jpeg = jpegFrame();
    ASSERT_FALSE(jpeg.empty());
    const double perFrame = libjpegAllocationsPerFrame(jpeg);
    std::printf("libjpeg-turbo alone: %.2f allocations per frame\n", perFrame);
    limit = static_cast<long>(perFrame * kCountedFrames + 0.5);
  }
  const long allocations = countReader(c);
  ASSERT_GE(allocations, 0) << "the reads failed";
  std::printf("%s: %.2f allocations per frame over %d frames\n", c.name,
              static_cast<double>(allocations) / kCountedFrames, kCountedFrames);
  EXPECT_LE(allocations, limit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderAllocationTest,
    testing::Values(AllocationCase{"PassThroughYuy2Sync", "YUY2", false, false},
                    AllocationCase{"PassThroughYuy2Async", "YUY2", false, true},
                    AllocationCase{"Nv12ToRgb32Sync", "NV12", true, false},
                    AllocationCase{"Nv12ToRgb32Async", "NV12", true, true},
                    AllocationCase{"Yuy2ToRgb32Sync", "YUY2", true, false},
                    AllocationCase{"Yuy2ToRgb32Async", "YUY2", true, true},
                    AllocationCase{"MjpegToRgb32Sync", "MJPG", true, false},
                    AllocationCase{"MjpegToRgb32Async", "MJPG", true, true},
                    AllocationCase{"PacedYuy2Async", "YUY2", false, true, true},
                    AllocationCase{"PacedNv12ToRgb32Async", "NV12", true, true, true}),
    zul::test::CaseName());

}  // namespace
