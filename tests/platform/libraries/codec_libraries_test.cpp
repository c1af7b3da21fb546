// The image libraries are opened when a conversion first needs them, not at load; the resolver
// they are opened with is complete only with the library and every function it was asked for.
#include "libraries/codec_libraries.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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

// What `call` gives while the process has no file descriptor to spare (a low limit, and
// duplicates up to it); the descriptors and the limit come back afterwards. The undefined-
// behaviour sanitizer needs descriptors to check a dynamic type it has not seen yet, so a case
// makes its calls once before, to the same objects.
template <typename Call>
HRESULT withoutDescriptors(Call call) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return E_FAIL;
  rlimit low = limit;
  low.rlim_cur = 256;
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return E_FAIL;
  std::vector<int> taken;
  for (int fd = 0; (fd = ::dup(2)) >= 0;) taken.push_back(fd);
  const HRESULT hr = call();
  for (const int fd : taken) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &limit);
  return hr;
}

// Each case is its own process, so nothing has opened the libraries before.
TEST_F(CodecLibrariesTest, APassThroughCaptureOpensNoneAndAConversionOpensWhatItNeeds) {
  zul::test::loadMachine(zul::test::machineJson(
      zul::test::cameraJson("Cam", R"({"subtype": "NV12", "width": 320, "height": 240})")));
  ComPtr<IMFMediaSource> source = zul::test::activateCamera();
  ASSERT_TRUE(source);
  ComPtr<IMFSourceReader> reader = zul::test::processingReader(source.get());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(zul::test::readSample(reader.get()));
  EXPECT_FALSE(mapped("libyuv.so"));
  EXPECT_FALSE(mapped("libjpeg.so"));
  EXPECT_FALSE(mapped("libturbojpeg.so"));

  ASSERT_EQ(zul::test::selectRgb32(reader.get(), 320, 240), S_OK);
  ASSERT_TRUE(zul::test::readSample(reader.get()));
  EXPECT_TRUE(mapped("libyuv.so")) << "NV12 to RGB32 is libyuv's";
  EXPECT_FALSE(mapped("libturbojpeg.so")) << "only a virtual MJPG camera encodes";
  reader.reset();
  source->Shutdown();
}

// A library that could not be opened for a passing reason (the process had no file descriptor to
// spare) is opened by a later use: a conversion fails while the descriptors are gone, and works
// once they are back.
TEST_F(CodecLibrariesTest, AFailedOpenIsTriedAgainByTheNextUse) {
  if (mapped("libyuv.so")) GTEST_SKIP() << "libyuv is open already: run this case alone";
  zul::test::loadMachine(zul::test::machineJson(
      zul::test::cameraJson("Cam", R"({"subtype": "NV12", "width": 320, "height": 240})")));
  ComPtr<IMFMediaSource> source = zul::test::activateCamera();
  ASSERT_TRUE(source);
  ComPtr<IMFSourceReader> reader = zul::test::processingReader(source.get());
  ASSERT_TRUE(reader);

  EXPECT_EQ(zul::test::selectRgb32(reader.get(), 8, 8), MF_E_INVALIDMEDIATYPE) << "no such size";
  const HRESULT starved =
      withoutDescriptors([&] { return zul::test::selectRgb32(reader.get(), 320, 240); });
  EXPECT_EQ(starved, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));

  ASSERT_EQ(zul::test::selectRgb32(reader.get(), 320, 240), S_OK) << "opened by the next use";
  ASSERT_TRUE(zul::test::readSample(reader.get()));
  EXPECT_TRUE(mapped("libyuv.so"));
  reader.reset();
  source->Shutdown();
}

// A virtual MJPG camera encodes its frames with libturbojpeg: where that cannot be opened,
// choosing the MJPG type fails (as the host guide says a missing library does), rather than the
// first read; once it can, the type is chosen and frames come.
TEST_F(CodecLibrariesTest, AVirtualMjpgTypeWithoutItsEncoderFailsWhenChosen) {
  if (mapped("libturbojpeg.so"))
    GTEST_SKIP() << "libturbojpeg is open already: run this case alone";
  zul::test::loadMachine(zul::test::machineJson(
      zul::test::cameraJson("Cam", R"({"subtype": "YUY2", "width": 320, "height": 240},
                {"subtype": "MJPG", "width": 320, "height": 240})")));
  ComPtr<IMFMediaSource> source = zul::test::activateCamera();
  ASSERT_TRUE(source);
  ComPtr<IMFSourceReader> reader = zul::test::processingReader(source.get());
  ASSERT_TRUE(reader);
  ComPtr<IMFMediaType> yuy2, mjpg;
  ASSERT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, yuy2.put()), S_OK);
  ASSERT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 1, mjpg.put()), S_OK);
  ASSERT_EQ(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, yuy2.get()),
            S_OK);

  const HRESULT starved = withoutDescriptors([&] {
    return reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, mjpg.get());
  });
  EXPECT_EQ(starved, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));

  ASSERT_EQ(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, mjpg.get()),
            S_OK);
  ASSERT_TRUE(zul::test::readSample(reader.get()));
  reader.reset();
  source->Shutdown();
}

}  // namespace
