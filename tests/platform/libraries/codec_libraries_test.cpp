// The image libraries are opened when a conversion first needs them, not at load; the resolver
// they are opened with is complete only with the library and every function it was asked for.
#include "libraries/codec_libraries.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "support/capture_fixture.h"
#include "support/diagnostic_recorder.h"

namespace {

using zul::platform::OpenedLibrary;

struct ResolveCase {
  const char* name;
  const char* soname;
  std::vector<const char*> functions;
  bool complete;
  const char* diagnostic;  // the channel's one message, or null for none
};

class OpenedLibraryTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(OpenedLibraryTest, IsCompleteOnlyWithTheLibraryAndEveryFunction) {
  const ResolveCase& c = GetParam();
  zul::test::DiagnosticRecorder recorder;
  double (*cosine)(double) = nullptr;
  {
    OpenedLibrary opened(c.soname);
    for (const char* function : c.functions) opened.resolve(&cosine, function);
    EXPECT_EQ(opened.complete(), c.complete);
    if (c.complete) {
      EXPECT_EQ(cosine(0.0), 1.0) << "the resolved pointer is the function";
    }
  }
  const auto messages = recorder.messagesFrom("libraries");
  if (c.diagnostic == nullptr) {
    EXPECT_TRUE(messages.empty());
  } else {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind(c.diagnostic, 0), 0u) << messages[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenedLibraryTest,
    testing::Values(ResolveCase{"Complete", "libm.so.6", {"cos"}, true, nullptr},
                    ResolveCase{"MissingFunction",
                                "libm.so.6",
                                {"cos", "zul_no_such_function"},
                                false,
                                "libm.so.6 has no function zul_no_such_function"},
                    ResolveCase{"MissingLibrary",
                                "libzul-no-such-library.so.0",
                                {"cos"},
                                false,
                                "cannot open libzul-no-such-library.so.0: "}),
    zul::test::CaseName());

// Whether a library whose file name starts with `prefix` is mapped into this process.
bool mapped(const std::string& prefix) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/" + prefix) != std::string::npos) return true;
  return false;
}

class CodecLibrariesTest : public zul::test::CaptureTest {};

// Each case is its own process, so nothing has opened the libraries before.
TEST_F(CodecLibrariesTest, APassThroughCaptureOpensNoneAndAConversionOpensWhatItNeeds) {
  zul::test::loadMachine(zul::test::machineJson(
      zul::test::cameraJson("Cam", R"({"subtype": "NV12", "width": 320, "height": 240})")));
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
  attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  ASSERT_EQ(MFEnumDeviceSources(attributes.get(), &devices, &count), S_OK);
  ASSERT_EQ(count, 1u);
  ComPtr<IMFMediaSource> source;
  const HRESULT activated = devices[0]->ActivateObject(IID_IMFMediaSource, source.putVoid());
  devices[0]->Release();
  CoTaskMemFree(devices);
  ASSERT_EQ(activated, S_OK);
  ComPtr<IMFAttributes> readerAttributes;
  MFCreateAttributes(readerAttributes.put(), 1);
  readerAttributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(MFCreateSourceReaderFromMediaSource(source.get(), readerAttributes.get(), reader.put()),
            S_OK);
  const auto readOne = [&] {
    DWORD flags = 0;
    LONGLONG timestamp = 0;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags,
                                 &timestamp, sample.put()),
              S_OK);
    ASSERT_TRUE(sample);
  };

  readOne();
  EXPECT_FALSE(mapped("libyuv.so"));
  EXPECT_FALSE(mapped("libjpeg.so"));
  EXPECT_FALSE(mapped("libturbojpeg.so"));

  ComPtr<IMFMediaType> type;
  MFCreateMediaType(type.put());
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
  type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{320} << 32) | 240);
  ASSERT_EQ(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get()),
            S_OK);
  readOne();
  EXPECT_TRUE(mapped("libyuv.so")) << "NV12 to RGB32 is libyuv's";
  EXPECT_FALSE(mapped("libturbojpeg.so")) << "only a virtual MJPG camera encodes";
  reader.reset();
  source->Shutdown();
}

}  // namespace
