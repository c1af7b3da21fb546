// The platform's capture services: device enumeration and activation, media sources, and the
// source reader's types, conversions, synchronous and asynchronous reads, flush, release and
// stream failures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "support/capture_fixture.h"
#include "support/reader_callback.h"
#include "support/text.h"

namespace {

using zul::test::cameraJson;
using zul::test::loadMachine;
using zul::test::machineJson;
using zul::test::waitFor;

UINT64 pack(UINT32 high, UINT32 low) { return (UINT64{high} << 32) | low; }

// The activation objects of the video capture devices, released at the end.
struct Devices {
  IMFActivate** array = nullptr;
  UINT32 count = 0;
  HRESULT hr = E_FAIL;

  explicit Devices(const GUID& type = MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID) {
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, type);
    hr = MFEnumDeviceSources(attributes.get(), &array, &count);
  }
  ~Devices() {
    for (UINT32 i = 0; i < count; ++i) array[i]->Release();
    CoTaskMemFree(array);
  }
  std::u16string text(UINT32 i, const GUID& key) const {
    WCHAR* value = nullptr;
    UINT32 length = 0;
    if (FAILED(array[i]->GetAllocatedString(key, &value, &length))) return u"?";
    std::u16string result(value, length);
    CoTaskMemFree(value);
    return result;
  }
};

// A camera's media source (the first camera's unless told) and a reader on it.
struct Reader {
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFSourceReader> reader;
  HRESULT hr = E_FAIL;

  explicit Reader(bool videoProcessing, IMFSourceReaderCallback* callback = nullptr,
                  UINT32 camera = 0) {
    Devices devices;
    if (devices.count <= camera) return;
    hr = devices.array[camera]->ActivateObject(IID_IMFMediaSource, source.putVoid());
    if (FAILED(hr)) return;
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(attributes.put(), 2);
    attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, videoProcessing ? 1 : 0);
    if (callback != nullptr) attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
    hr = MFCreateSourceReaderFromMediaSource(source.get(), attributes.get(), reader.put());
  }
};

HRESULT setType(IMFSourceReader* reader, const GUID& subtype, UINT32 width, UINT32 height) {
  ComPtr<IMFMediaType> type;
  MFCreateMediaType(type.put());
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  if (width != 0 || height != 0) type->SetUINT64(MF_MT_FRAME_SIZE, pack(width, height));
  return reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get());
}

class SourceReaderTest : public zul::test::CaptureTest {};

// ---- Enumeration and activation
// ------------------------------------------------------------------

TEST_F(SourceReaderTest, ListsTheMediaFoundationCamerasInOrderWithTheirAttributes) {
  loadMachine(machineJson(
      cameraJson("Front", "") + "," +
      R"({"name": "Hidden", "listedIn": ["directshow"]}, {"name": "Back", "symbolicLink": "\\\\?\\back"})"));
  Devices devices;
  ASSERT_EQ(devices.hr, S_OK);
  ASSERT_EQ(devices.count, 2u);
  EXPECT_EQ(devices.text(0, MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME), u"Front");
  EXPECT_EQ(devices.text(1, MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME), u"Back");
  EXPECT_EQ(devices.text(1, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK),
            u"\\\\?\\back");
  GUID type = GUID_NULL;
  EXPECT_EQ(devices.array[0]->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type), S_OK);
  EXPECT_EQ(type, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);

  Devices audio(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID);
  EXPECT_EQ(audio.hr, S_OK);
  EXPECT_EQ(audio.count, 0u);
  EXPECT_EQ(audio.array, nullptr);
  EXPECT_EQ(Devices(MF_MT_SUBTYPE).hr, E_INVALIDARG);
}

TEST_F(SourceReaderTest, CaptureCallsBeforeStartupAreRefused) {
  loadMachine(machineJson(cameraJson("Front", "")));
  Devices devices;
  ASSERT_EQ(devices.count, 1u);
  ComPtr<IMFMediaSource> source;
  ASSERT_EQ(devices.array[0]->ActivateObject(IID_IMFMediaSource, source.putVoid()), S_OK);
  ASSERT_EQ(MFShutdown(), S_OK);
  EXPECT_EQ(Devices().hr, MF_E_PLATFORM_NOT_INITIALIZED);
  ComPtr<IMFMediaSource> again;
  EXPECT_EQ(devices.array[0]->ActivateObject(IID_IMFMediaSource, again.putVoid()),
            MF_E_PLATFORM_NOT_INITIALIZED);
  ComPtr<IMFSourceReader> reader;
  EXPECT_EQ(MFCreateSourceReaderFromMediaSource(source.get(), nullptr, reader.put()),
            MF_E_PLATFORM_NOT_INITIALIZED);
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
}

TEST_F(SourceReaderTest, AnActivationGivesOneSourceThatShutdownEnds) {
  loadMachine(machineJson(cameraJson("Front", "")));
  Devices devices;
  ComPtr<IMFMediaSource> first, second;
  ASSERT_EQ(devices.array[0]->ActivateObject(IID_IMFMediaSource, first.putVoid()), S_OK);
  ASSERT_EQ(devices.array[0]->ActivateObject(IID_IMFMediaSource, second.putVoid()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  DWORD characteristics = 0;
  EXPECT_EQ(first->GetCharacteristics(&characteristics), S_OK);
  EXPECT_EQ(characteristics, MFMEDIASOURCE_IS_LIVE);

  EXPECT_EQ(devices.array[0]->ShutdownObject(), S_OK);
  EXPECT_EQ(first->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
  EXPECT_EQ(first->Shutdown(), MF_E_SHUTDOWN);
  ComPtr<IMFSourceReader> reader;
  EXPECT_EQ(MFCreateSourceReaderFromMediaSource(first.get(), nullptr, reader.put()), MF_E_SHUTDOWN);
  ComPtr<IMFMediaSource> fresh;
  ASSERT_EQ(devices.array[0]->ActivateObject(IID_IMFMediaSource, fresh.putVoid()), S_OK);
  EXPECT_NE(fresh.get(), first.get());
}

// ---- Media types
// ---------------------------------------------------------------------------------

TEST_F(SourceReaderTest, NativeTypesFollowTheDeviceAndEndWithNoMoreTypes) {
  loadMachine(machineJson(cameraJson(
      "Front",
      R"({"subtype": "MJPG", "width": 1280, "height": 720, "fps": [30, 1], "par": [1, 1]},
         {"subtype": "YUY2", "width": 640, "height": 480, "stride": 1344})")));
  Reader r(false);
  ASSERT_EQ(r.hr, S_OK);
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(r.reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, type.put()), S_OK);
  GUID subtype = GUID_NULL;
  UINT64 value = 0;
  UINT32 stride = 0;
  EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
  EXPECT_EQ(subtype, MFVideoFormat_MJPG);
  EXPECT_EQ(type->GetUINT64(MF_MT_FRAME_RATE, &value), S_OK);
  EXPECT_EQ(value, pack(30, 1));
  EXPECT_EQ(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride), MF_E_ATTRIBUTENOTFOUND);

  ASSERT_EQ(r.reader->GetNativeMediaType(0, 1, type.put()), S_OK);
  EXPECT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &value), S_OK);
  EXPECT_EQ(value, pack(640, 480));
  EXPECT_EQ(type->GetUINT64(MF_MT_FRAME_RATE, &value), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride), S_OK);
  EXPECT_EQ(stride, 1344u);

  EXPECT_EQ(r.reader->GetNativeMediaType(0, 2, type.put()), MF_E_NO_MORE_TYPES);
  EXPECT_EQ(r.reader->GetNativeMediaType(1, 0, type.put()), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(r.reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, type.put()),
            MF_E_INVALIDSTREAMNUMBER);
}

// Every compressed subtype is marked so, whichever back end offers it; a raw one is not.
TEST_F(SourceReaderTest, CompressedNativeTypesCarryTheCompressedAttribute) {
  loadMachine(machineJson(cameraJson("Front", R"({"subtype": "MJPG", "width": 640, "height": 480},
         {"subtype": "H264", "width": 640, "height": 480},
         {"subtype": "DVSD", "width": 720, "height": 480},
         {"subtype": "YUY2", "width": 640, "height": 480})")));
  Reader r(false);
  ASSERT_EQ(r.hr, S_OK);
  const struct {
    DWORD index;
    bool compressed;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(r.reader->GetNativeMediaType(0, c.index, type.put()), S_OK);
    UINT32 compressed = 0;
    if (c.compressed) {
      EXPECT_EQ(type->GetUINT32(MF_MT_COMPRESSED, &compressed), S_OK);
      EXPECT_EQ(compressed, 1u);
    } else {
      EXPECT_EQ(type->GetUINT32(MF_MT_COMPRESSED, &compressed), MF_E_ATTRIBUTENOTFOUND);
    }
  }
}

struct TypeCase {
  const char* name;
  bool videoProcessing;
  GUID subtype;
  UINT32 width, height;
  HRESULT hr;
  LONG stride;  // MF_MT_DEFAULT_STRIDE of the current type afterwards
};

class CurrentTypeTest : public SourceReaderTest, public testing::WithParamInterface<TypeCase> {};

TEST_P(CurrentTypeTest, AcceptsNativeTypesAndRgb32AtANativeSizeWithVideoProcessing) {
  loadMachine(machineJson(cameraJson("Front", R"({"subtype": "MJPG", "width": 1280, "height": 720},
                  {"subtype": "NV12", "width": 640, "height": 480},
                  {"subtype": "YUY2", "width": 320, "height": 240, "stride": 704})")));
  const TypeCase& c = GetParam();
  Reader r(c.videoProcessing);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(setType(r.reader.get(), c.subtype, c.width, c.height), c.hr);
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(r.reader->GetCurrentMediaType(0, current.put()), S_OK);
  UINT32 stride = 0;
  const HRESULT hasStride = current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride);
  if (c.stride == 0) {
    EXPECT_EQ(hasStride, MF_E_ATTRIBUTENOTFOUND);  // MJPG, the first native type, still current
  } else {
    EXPECT_EQ(static_cast<LONG>(stride), c.stride);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurrentTypeTest,
    testing::Values(
        TypeCase{"NativeAsItIs", false, MFVideoFormat_YUY2, 320, 240, S_OK, 704},
        TypeCase{"NativeMinimumStride", false, MFVideoFormat_NV12, 640, 480, S_OK, 640},
        TypeCase{"NativeOtherSize", false, MFVideoFormat_NV12, 320, 240, MF_E_INVALIDMEDIATYPE, 0},
        TypeCase{"Rgb32WithoutProcessing", false, MFVideoFormat_RGB32, 640, 480,
                 MF_E_INVALIDMEDIATYPE, 0},
        TypeCase{"Rgb32FromNv12", true, MFVideoFormat_RGB32, 640, 480, S_OK, 2560},
        TypeCase{"Rgb32FromMjpg", true, MFVideoFormat_RGB32, 1280, 720, S_OK, 5120},
        TypeCase{"Rgb32NoNativeSize", true, MFVideoFormat_RGB32, 800, 600, MF_E_INVALIDMEDIATYPE,
                 0},
        TypeCase{"Rgb32ZeroSize", true, MFVideoFormat_RGB32, 0, 0, MF_E_INVALIDMEDIATYPE, 0},
        TypeCase{"OtherConversion", true, MFVideoFormat_RGB24, 640, 480, MF_E_INVALIDMEDIATYPE, 0}),
    zul::test::CaseName());

// ---- Synchronous reads
// ---------------------------------------------------------------------------

TEST_F(SourceReaderTest, PassThroughSamplesAreTheDeviceBuffersAtTheirOwnPitch) {
  loadMachine(machineJson(cameraJson(
      "Front", R"({"subtype": "YUY2", "width": 64, "height": 4, "fps": [10, 1], "stride": 192})")));
  Reader r(false);
  ASSERT_EQ(r.hr, S_OK);
  const BYTE* firstRow = nullptr;
  for (LONGLONG n = 0; n < 3; ++n) {
    DWORD stream = 9, flags = 9;
    LONGLONG time = -1;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(r.reader->ReadSample(0, 0, &stream, &flags, &time, sample.put()), S_OK);
    EXPECT_EQ(stream, 0u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(time, n * 1000000);
    DWORD buffers = 0;
    EXPECT_EQ(sample->GetBufferCount(&buffers), S_OK);
    EXPECT_EQ(buffers, 1u);
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer> buffer2d;
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.put()), S_OK);
    ASSERT_EQ(buffer.as(&buffer2d), S_OK);
    BYTE* row = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(buffer2d->Lock2D(&row, &pitch), S_OK);
    EXPECT_EQ(pitch, 192);
    // Released before the next read, a device buffer comes back and is handed out again as it is.
    if (n == 0) firstRow = row;
    EXPECT_EQ(row, firstRow);
    buffer2d->Unlock2D();
  }
  EXPECT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), E_POINTER);
  DWORD flags = 0;
  ComPtr<IMFSample> sample;
  EXPECT_EQ(r.reader->ReadSample(3, 0, nullptr, &flags, nullptr, sample.put()),
            MF_E_INVALIDSTREAMNUMBER);
}

// A paced camera's samples carry their capture time: when each frame was due, on the steady
// clock, one period apart and never after the sample arrived. An unpaced camera's is when the
// frame was taken.
TEST_F(SourceReaderTest, SamplesCarryTheirCaptureTimeOnTheSteadyClock) {
  loadMachine(machineJson(
      cameraJson("Paced", R"({"subtype": "YUY2", "width": 64, "height": 4, "fps": [30, 1]})",
                 "#C08040", true) +
      "," + cameraJson("Unpaced", R"({"subtype": "YUY2", "width": 64, "height": 4})")));
  auto steadyNow = [] {
    return static_cast<UINT64>(
        std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  for (const UINT32 camera : {0u, 1u}) {
    Reader r(false, nullptr, camera);
    ASSERT_EQ(r.hr, S_OK);
    const UINT64 opened = steadyNow();
    UINT64 previous = 0;
    for (int n = 0; n < 3; ++n) {
      DWORD flags = 0;
      ComPtr<IMFSample> sample;
      ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, &flags, nullptr, sample.put()), S_OK);
      const UINT64 arrived = steadyNow();
      UINT64 captured = 0;
      ASSERT_EQ(sample->GetUINT64(ZULSampleExtension_CaptureTime, &captured), S_OK);
      EXPECT_GE(captured, opened) << "camera " << camera << ", frame " << n;
      EXPECT_LE(captured, arrived) << "camera " << camera << ", frame " << n;
      if (camera == 0 && n > 0) {
        EXPECT_GE(captured - previous, 333333u) << "a 30 fps frame period, frame " << n;
        EXPECT_LE(captured - previous, 333334u) << "a 30 fps frame period, frame " << n;
      }
      previous = captured;
    }
  }
}

struct ColourCase {
  const char* name;
  const char* subtype;
  int tolerance;
};

class ConversionTest : public SourceReaderTest, public testing::WithParamInterface<ColourCase> {};

// R, G, B = 192, 128, 64 in the device's layout comes out as B, G, R, X = 64, 128, 192 everywhere.
TEST_P(ConversionTest, Rgb32PixelsOfASolidColour) {
  loadMachine(machineJson(cameraJson(
      "Front",
      std::string(R"({"subtype": ")") + GetParam().subtype + R"(", "width": 32, "height": 16})",
      "#C08040")));
  Reader r(true);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(setType(r.reader.get(), MFVideoFormat_RGB32, 32, 16), S_OK);
  DWORD flags = 0;
  ComPtr<IMFSample> sample;
  ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, &flags, nullptr, sample.put()), S_OK);
  ComPtr<IMFMediaBuffer> buffer;
  ComPtr<IMF2DBuffer> buffer2d;
  ASSERT_EQ(sample->GetBufferByIndex(0, buffer.put()), S_OK);
  ASSERT_EQ(buffer.as(&buffer2d), S_OK);
  BYTE* row = nullptr;
  LONG pitch = 0;
  ASSERT_EQ(buffer2d->Lock2D(&row, &pitch), S_OK);
  EXPECT_EQ(pitch, 128);
  const int tolerance = GetParam().tolerance;
  for (int y = 0; y < 16; y += 5)
    for (int x = 0; x < 32; x += 7) {
      const BYTE* px = row + y * pitch + x * 4;
      EXPECT_NEAR(px[0], 64, tolerance) << x << "," << y;
      EXPECT_NEAR(px[1], 128, tolerance) << x << "," << y;
      EXPECT_NEAR(px[2], 192, tolerance) << x << "," << y;
    }
  buffer2d->Unlock2D();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ConversionTest,
    testing::Values(ColourCase{"YUY2", "YUY2", 3}, ColourCase{"UYVY", "UYVY", 3},
                    ColourCase{"NV12", "NV12", 3}, ColourCase{"I420", "I420", 3},
                    ColourCase{"YV12", "YV12", 3}, ColourCase{"MJPG", "MJPG", 4},
                    ColourCase{"RGB24", "RGB24", 0}),
    zul::test::CaseName());

// ---- Recycled samples
// ----------------------------------------------------------------------------

// The reader reuses a released sample and its buffer for a later frame, and the camera its
// buffers: what a host did to the one it released (attributes, flags, duration, buffers,
// lengths, locks, and the pixels it wrote through either lock) is not in the next.
TEST_F(SourceReaderTest, AReusedSampleCarriesNothingOfWhatTheHostDidToItBefore) {
  static constexpr GUID kMarker = {0x5a1e0001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const struct {
    const char* name;
    bool rgb32;
  } cases[] = {{"pass-through", false}, {"converted", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loadMachine(machineJson(
        cameraJson("Front", R"({"subtype": "YUY2", "width": 32, "height": 8, "fps": [30, 1]})")));
    Reader r(c.rgb32);
    ASSERT_EQ(r.hr, S_OK);
    if (c.rgb32) {
      ASSERT_EQ(setType(r.reader.get(), MFVideoFormat_RGB32, 32, 8), S_OK);
    }
    const DWORD imageBytes = c.rgb32 ? 32 * 8 * 4 : 32 * 8 * 2;
    std::vector<BYTE> first;  // the first frame as the camera made it
    for (int n = 0; n < 6; ++n) {
      SCOPED_TRACE(n);
      DWORD flags = 0;
      LONGLONG time = -1;
      ComPtr<IMFSample> sample;
      ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, &flags, &time, sample.put()), S_OK);
      UINT32 value = 0, count = 0;
      EXPECT_EQ(sample->GetUINT32(kMarker, &value), MF_E_ATTRIBUTENOTFOUND);
      EXPECT_EQ(sample->GetCount(&count), S_OK);
      EXPECT_EQ(count, 3u);  // the dropped and corrupted frame counts, the capture time
      DWORD sampleFlags = 9, buffers = 0, length = 0;
      EXPECT_EQ(sample->GetSampleFlags(&sampleFlags), S_OK);
      EXPECT_EQ(sampleFlags, 0u);
      LONGLONG sampleTime = -1, duration = 0;
      EXPECT_EQ(sample->GetSampleTime(&sampleTime), S_OK);
      EXPECT_EQ(sampleTime, time);
      EXPECT_EQ(sample->GetSampleDuration(&duration), S_OK);
      EXPECT_EQ(duration, 333333);
      EXPECT_EQ(sample->GetBufferCount(&buffers), S_OK);
      EXPECT_EQ(buffers, 1u);
      EXPECT_EQ(sample->GetTotalLength(&length), S_OK);
      EXPECT_EQ(length, imageBytes);
      ComPtr<IMFMediaBuffer> buffer;
      ASSERT_EQ(sample->GetBufferByIndex(0, buffer.put()), S_OK);
      if (n % 2 == 1) {  // written through the 2-D lock
        ComPtr<IMF2DBuffer> twoD;
        ASSERT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, twoD.putVoid()), S_OK);
        BYTE* row = nullptr;
        LONG pitch = 0;
        ASSERT_EQ(twoD->Lock2D(&row, &pitch), S_OK);
        EXPECT_EQ(std::vector<BYTE>(row, row + imageBytes), first) << "nothing written before";
        std::fill(row, row + imageBytes, BYTE{0xAB});
        ASSERT_EQ(twoD->Unlock2D(), S_OK);
      }
      BYTE* data = nullptr;
      ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK) << "a lock left by the host is gone";
      if (n == 0) first.assign(data, data + imageBytes);
      if (n % 2 == 0) {
        EXPECT_EQ(std::vector<BYTE>(data, data + imageBytes), first);
      }

      // What a host may do to a sample before it lets go of it, locks left held included, and
      // what it may write into the frame: no later frame carries it.
      std::fill(data, data + imageBytes, BYTE{0xCD});
      EXPECT_EQ(sample->SetUINT32(kMarker, 7), S_OK);
      EXPECT_EQ(sample->SetSampleFlags(3), S_OK);
      EXPECT_EQ(sample->SetSampleDuration(5), S_OK);
      EXPECT_EQ(buffer->SetCurrentLength(1), S_OK);
      ComPtr<IMFMediaBuffer> extra;
      ASSERT_EQ(MFCreateMemoryBuffer(16, extra.put()), S_OK);
      EXPECT_EQ(sample->AddBuffer(extra.get()), S_OK);
    }
  }
}

// A host may keep samples as long as it likes, past the reader's end: each stays whole, on any
// thread, and the reader makes new ones meanwhile, never handing out one still held.
TEST_F(SourceReaderTest, SamplesAHostKeepsStayTheirOwnAndOutliveTheReader) {
  loadMachine(machineJson(
      cameraJson("Front", R"({"subtype": "NV12", "width": 32, "height": 8})", "#C08040")));
  std::vector<ComPtr<IMFSample>> held;
  {
    Reader r(true);
    ASSERT_EQ(r.hr, S_OK);
    ASSERT_EQ(setType(r.reader.get(), MFVideoFormat_RGB32, 32, 8), S_OK);
    for (int n = 0; n < 20; ++n) {  // more than the reader keeps for reuse
      DWORD flags = 0;
      ComPtr<IMFSample> sample;
      ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, &flags, nullptr, sample.put()), S_OK);
      held.push_back(std::move(sample));
    }
  }  // the reader and its source are gone
  std::vector<BYTE*> images;
  for (const auto& sample : held) {
    for (const auto& other : held) {
      if (&other != &sample) {
        ASSERT_NE(other.get(), sample.get());
      }
    }
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.put()), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    EXPECT_NEAR(data[0], 64, 3);  // B of #C08040
    EXPECT_EQ(std::count(images.begin(), images.end(), data), 0) << "an image shared";
    images.push_back(data);
    buffer->Unlock();
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(sample.as(&attributes), S_OK);
  }
  // The last references go on other threads.
  std::vector<std::thread> threads;
  for (auto& sample : held) threads.emplace_back([s = std::move(sample)]() mutable { s.reset(); });
  for (auto& thread : threads) thread.join();
}

// ---- Asynchronous reads
// --------------------------------------------------------------------------

// Records completions; can be made to wait for a lock before it returns.
class RecordingCallback final : public zul::test::ReaderCallbackBase {
 public:
  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG,
                                         IMFSample* sample) override {
    if (gate != nullptr) {
      entered = true;
      std::lock_guard wait(*gate);
    }
    std::lock_guard lock(mutex);
    statuses.push_back(status);
    flagsSeen.push_back(flags);
    samples += sample != nullptr ? 1 : 0;
    threads.push_back(std::this_thread::get_id());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD stream) override {
    flushedStream = stream;
    flushes.fetch_add(1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  size_t completions() {
    std::lock_guard lock(mutex);
    return statuses.size();
  }

  std::mutex mutex;
  std::vector<HRESULT> statuses;
  std::vector<DWORD> flagsSeen;
  std::vector<std::thread::id> threads;
  int samples = 0;
  std::atomic<DWORD> flushedStream{0};
  std::atomic<int> flushes{0};
  std::mutex* gate = nullptr;  // OnReadSample waits for it when set
  std::atomic<bool> entered{false};
};

TEST_F(SourceReaderTest, EachAsynchronousReadCompletesOnceOnTheReadersDeliveryThread) {
  loadMachine(
      machineJson(cameraJson("Front", R"({"subtype": "NV12", "width": 32, "height": 16})")));
  RecordingCallback callback;
  {
    Reader r(false, &callback);
    ASSERT_EQ(r.hr, S_OK);
    DWORD flags = 0;
    EXPECT_EQ(r.reader->ReadSample(0, 0, nullptr, &flags, nullptr, nullptr), E_INVALIDARG);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(waitFor([&] { return callback.completions() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(callback.completions(), 3u);
    EXPECT_EQ(callback.samples, 3);
    for (auto id : callback.threads) {
      EXPECT_NE(id, std::this_thread::get_id());
      EXPECT_EQ(id, callback.threads.front()) << "the reader's one delivery thread";
    }

    EXPECT_EQ(r.reader->SetStreamSelection(0, FALSE), S_OK);
    EXPECT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), MF_E_INVALIDREQUEST);
  }
  EXPECT_EQ(callback.refs(), 1u);  // the released reader let go of its callback
}

TEST_F(SourceReaderTest, FlushDropsWhatIsQueuedAndCallsOnFlush) {
  loadMachine(machineJson(
      cameraJson("Front", R"({"subtype": "NV12", "width": 32, "height": 16, "fps": [5, 1]})",
                 "#000000", true)));
  RecordingCallback callback;
  // Frame 0's delivery waits in the callback, so the reader cannot reach the flush until the
  // test lets it: the flush is certainly pending when ReadSample is called.
  std::mutex gate;
  std::unique_lock holdDelivery(gate);
  callback.gate = &gate;
  Reader r(false, &callback);
  ASSERT_EQ(r.hr, S_OK);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_TRUE(waitFor([&] { return callback.entered.load(); }));  // frame 0 is due at once
  ASSERT_EQ(r.reader->Flush(MF_SOURCE_READER_ALL_STREAMS), S_OK);
  EXPECT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), MF_E_NOTACCEPTING);
  holdDelivery.unlock();
  ASSERT_TRUE(waitFor([&] { return callback.flushes.load() == 1; }));
  EXPECT_EQ(callback.flushedStream.load(), MF_SOURCE_READER_ALL_STREAMS);
  EXPECT_EQ(callback.completions(), 1u);
}

// The reader is released by a thread that holds the lock its callback is waiting for: the release
// returns at once, and nothing is delivered afterwards.
TEST_F(SourceReaderTest, ReleaseNeverWaitsForACallbackBlockedOnTheCallersLock) {
  loadMachine(
      machineJson(cameraJson("Front", R"({"subtype": "NV12", "width": 32, "height": 16})")));
  RecordingCallback callback;
  std::mutex hostLock;
  callback.gate = &hostLock;
  {
    std::lock_guard held(hostLock);
    Reader r(false, &callback);
    ASSERT_EQ(r.hr, S_OK);
    ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(waitFor([&] { return callback.entered.load(); }));
    r.reader.reset();  // would deadlock if it waited for the delivery
    r.source.reset();
  }
  ASSERT_TRUE(waitFor([&] { return callback.completions() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(callback.completions(), 1u);  // the second request went with the reader
  EXPECT_TRUE(waitFor([&] { return callback.refs() == 1; }));
}

TEST_F(SourceReaderTest, AStreamFailureCompletesThePendingReadOnceWithTheErrorFlag) {
  constexpr HRESULT kLost = HResult(0x8007048F);
  loadMachine(machineJson(cameraJson("Front", R"({"subtype": "NV12", "width": 32, "height": 16})"),
                          R"({"call": "FrameStream::nextFrame", "hr": "0x8007048F", "after": 1})"));
  RecordingCallback callback;
  Reader r(false, &callback);
  ASSERT_EQ(r.hr, S_OK);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_TRUE(waitFor([&] { return callback.completions() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(callback.mutex);
  EXPECT_EQ(callback.statuses, (std::vector<HRESULT>{S_OK, kLost}));
  EXPECT_EQ(callback.flagsSeen, (std::vector<DWORD>{0, MF_SOURCE_READERF_ERROR}));
  EXPECT_EQ(callback.samples, 1);
  EXPECT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), kLost);
}

TEST_F(SourceReaderTest, ShuttingTheSourceDownFailsThePendingRead) {
  loadMachine(machineJson(
      cameraJson("Front", R"({"subtype": "NV12", "width": 32, "height": 16, "fps": [1, 1]})",
                 "#000000", true)));
  RecordingCallback callback;
  Reader r(false, &callback);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_TRUE(waitFor([&] { return callback.completions() == 1; }));
  ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);  // due in 1 s
  ASSERT_EQ(r.source->Shutdown(), S_OK);
  ASSERT_TRUE(waitFor([&] { return callback.completions() == 2; }, std::chrono::milliseconds(500)));
  std::lock_guard lock(callback.mutex);
  EXPECT_EQ(callback.statuses[1], MF_E_SHUTDOWN);
  EXPECT_EQ(callback.flagsSeen[1], MF_SOURCE_READERF_ERROR);
}

// A synchronous read waiting for a frame an hour away returns at once when the host flushes the
// reader (the read is cancelled: S_OK, no sample) or shuts the media framework down
// (MF_E_SHUTDOWN, the error flag).
struct SyncWakeCase {
  const char* name;
  bool shutdown;
  HRESULT result;
  DWORD flags;
};
class SyncReadWakeTest : public SourceReaderTest,
                         public testing::WithParamInterface<SyncWakeCase> {};

TEST_P(SyncReadWakeTest, AWaitingSynchronousReadReturnsAtOnce) {
  loadMachine(machineJson(
      cameraJson("Stalled", R"({"subtype": "NV12", "width": 32, "height": 16, "fps": [1, 3600]})",
                 "#000000", true)));
  Reader r(false);
  ASSERT_EQ(r.hr, S_OK);
  DWORD flags = 0;
  ComPtr<IMFSample> sample;
  ASSERT_EQ(r.reader->ReadSample(0, 0, nullptr, &flags, nullptr, sample.put()), S_OK);  // frame 0
  sample.reset();
  std::atomic<bool> done{false};
  HRESULT result = E_FAIL;
  IMFSample* second = nullptr;
  const auto before = std::chrono::steady_clock::now();
  std::thread reading([&] {
    result = r.reader->ReadSample(0, 0, nullptr, &flags, nullptr, &second);
    done = true;
  });
  if (GetParam().shutdown) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the read is waiting by now
    ASSERT_EQ(MFShutdown(), S_OK);
  } else {
    // Flush until the read returns: the first flush may come before the read waits.
    while (!done.load()) {
      ASSERT_EQ(r.reader->Flush(0), S_OK);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  reading.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(result, GetParam().result);
  EXPECT_EQ(flags, GetParam().flags);
  EXPECT_EQ(second, nullptr);
  if (GetParam().shutdown) {
    EXPECT_EQ(r.reader->ReadSample(0, 0, nullptr, &flags, nullptr, sample.put()), MF_E_SHUTDOWN)
        << "reading has ended";
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);  // the fixture's own shutdown follows
  }
}

INSTANTIATE_TEST_SUITE_P(Wakes, SyncReadWakeTest,
                         testing::Values(SyncWakeCase{"Flush", false, S_OK, 0},
                                         SyncWakeCase{"Shutdown", true, MF_E_SHUTDOWN,
                                                      MF_SOURCE_READERF_ERROR}),
                         zul::test::CaseName());

}  // namespace

// Asks for the next frame from each completion while it has a reader; the completion numbered
// `holdAt` then stays in the callback for a while, its sample still held by the delivery.
class StreamingCallback final : public zul::test::ReaderCallbackBase {
 public:
  explicit StreamingCallback(int holdAt = 0) : holdAt_(holdAt) {}

  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD, DWORD, LONGLONG,
                                         IMFSample*) override {
    const int n = ++completions;
    {
      std::lock_guard lock(mutex_);
      if (reader_ != nullptr && SUCCEEDED(status))
        reader_->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr);
    }
    if (n == holdAt_) {
      holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  // Requests the first frame; completions go on asking until stop().
  HRESULT start(IMFSourceReader* reader) {
    std::lock_guard lock(mutex_);
    reader_ = reader;
    return reader_->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  // From here on no completion touches the reader, which the host may then release.
  void stop() {
    std::lock_guard lock(mutex_);
    reader_ = nullptr;
  }

  std::atomic<int> completions{0};
  std::atomic<bool> holding{false};

 private:
  const int holdAt_;
  std::mutex mutex_;
  IMFSourceReader* reader_ = nullptr;
};

// A host releases its readers while frames flow, one delivery still inside its callback and the
// other reader converting frames as fast as it can, and shuts the media framework down: the last
// MFShutdown returns only once no delivery thread holds a sample or a reader's internals, so the
// count of live objects is back at once, with no waiting.
TEST_F(SourceReaderTest, TheLastShutdownReturnsOnceNoDeliveryHoldsAnything) {
  loadMachine(
      machineJson(cameraJson("Held", R"({"subtype": "NV12", "width": 32, "height": 16})") + "," +
                  cameraJson("Streaming", R"({"subtype": "YUY2", "width": 64, "height": 32})")));
  const ULONG liveAtStart = PlatformLiveObjects();
  StreamingCallback held(3), streaming;
  {
    Reader a(false, &held, 0), b(true, &streaming, 1);
    ASSERT_EQ(a.hr, S_OK);
    ASSERT_EQ(b.hr, S_OK);
    ASSERT_EQ(setType(b.reader.get(), MFVideoFormat_RGB32, 64, 32), S_OK);
    ASSERT_EQ(held.start(a.reader.get()), S_OK);
    ASSERT_EQ(streaming.start(b.reader.get()), S_OK);
    ASSERT_TRUE(waitFor([&] { return held.holding.load() && streaming.completions.load() >= 3; }));
    held.stop();
    streaming.stop();
  }
  EXPECT_EQ(MFShutdown(), S_OK);
  EXPECT_EQ(PlatformLiveObjects(), liveAtStart);
  EXPECT_EQ(held.refs(), 1u);  // the readers' internals, which hold the callbacks, are gone
  EXPECT_EQ(streaming.refs(), 1u);
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
}
