// Page memory: what is mapped is counted and unmapped when freed, at once or through a deferral;
// and a capture's frame-sized buffers are all unmapped once the reader is released.
#include "memory/pages.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "mf/threads.h"
#include "support/capture_fixture.h"

namespace {

using zul::platform::allocatePages;
using zul::platform::freePages;
using zul::platform::PageBuffer;
using zul::platform::PageReleaseDeferral;
using zul::platform::pageUsage;

constexpr size_t kPage = 4096;

TEST(PagesTest, CountsWholePagesUntilFreed) {
  const auto before = pageUsage();
  BYTE* one = allocatePages(1);
  BYTE* two = allocatePages(kPage + 1);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(two[kPage], 0) << "the memory comes zeroed";
  std::memset(two, 0xAB, kPage + 1);
  EXPECT_EQ(pageUsage().mappings, before.mappings + 2);
  EXPECT_EQ(pageUsage().bytes, before.bytes + 3 * kPage);

  freePages(one, 1);
  freePages(two, kPage + 1);
  freePages(nullptr, 10);
  EXPECT_EQ(pageUsage().mappings, before.mappings);
  EXPECT_EQ(pageUsage().bytes, before.bytes);
  EXPECT_EQ(allocatePages(0), nullptr);
  EXPECT_EQ(allocatePages(~size_t{0}), nullptr) << "a size that wraps at page rounding";
}

TEST(PagesTest, ABufferFreesOnceWhereverItIsMovedTo) {
  const auto before = pageUsage();
  {
    PageBuffer a(3 * kPage);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.size(), 3 * kPage);
    PageBuffer b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    PageBuffer c(kPage);
    c = std::move(b);  // c's own page is freed here
    EXPECT_EQ(pageUsage().mappings, before.mappings + 1);
  }
  EXPECT_EQ(pageUsage().mappings, before.mappings);
  EXPECT_EQ(pageUsage().bytes, before.bytes);
}

// A thread of one task that the test runs by hand.
std::vector<std::function<void()>> gPosted;
bool postToTest(std::function<void()> task) {
  gPosted.push_back(std::move(task));
  return true;
}
bool refusePost(std::function<void()>) { return false; }

struct DeferralCase {
  const char* name;
  PageReleaseDeferral::Post post;
  bool deferred;  // still mapped once the deferral has ended, until the posted task goes
};

class PageDeferralTest : public testing::TestWithParam<DeferralCase> {
 protected:
  void TearDown() override { gPosted.clear(); }
};

TEST_P(PageDeferralTest, FreesDuringTheDeferralAreUnmappedByItsTask) {
  const auto before = pageUsage();
  {
    PageReleaseDeferral deferral(GetParam().post);
    {
      PageReleaseDeferral inner(GetParam().post);  // leaves the collecting to the outer one
      PageBuffer a(kPage);
      freePages(allocatePages(2 * kPage), 2 * kPage);
    }
    PageBuffer b(kPage);
    EXPECT_EQ(pageUsage().mappings, before.mappings + 3) << "nothing is unmapped while it lives";
  }
  if (GetParam().deferred) {
    ASSERT_EQ(gPosted.size(), 1u) << "one task for everything collected";
    EXPECT_EQ(pageUsage().mappings, before.mappings + 3);
    gPosted.front()();
    gPosted.clear();  // the task's end unmaps
  } else {
    EXPECT_TRUE(gPosted.empty());
  }
  EXPECT_EQ(pageUsage().mappings, before.mappings);
  EXPECT_EQ(pageUsage().bytes, before.bytes);

  // Outside any deferral a free unmaps at once.
  freePages(allocatePages(kPage), kPage);
  EXPECT_EQ(pageUsage().mappings, before.mappings);
}

INSTANTIATE_TEST_SUITE_P(Posts, PageDeferralTest,
                         testing::Values(DeferralCase{"Posted", postToTest, true},
                                         DeferralCase{"Refused", refusePost, false},
                                         DeferralCase{"NoQueue", nullptr, false}),
                         zul::test::CaseName());

// A capture of a few frames through a synchronous reader, released: once the thread has run
// what the release handed it, nothing of the capture is still mapped but a compressed format's
// encoded pattern, which goes with the camera.
struct CaptureCase {
  const char* name;
  const char* format;
  bool rgb32;
  size_t kept;  // mappings the camera keeps
};

class CaptureMemoryTest : public zul::test::CaptureTest,
                          public testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureMemoryTest, EveryFrameBufferIsUnmappedAfterTheReaderIsReleased) {
  zul::test::loadMachine(zul::test::machineJson(zul::test::cameraJson("Cam", GetParam().format)));
  const auto before = pageUsage();
  {
    ComPtr<IMFMediaSource> source = zul::test::activateCamera();
    ASSERT_TRUE(source);
    ComPtr<IMFSourceReader> reader = zul::test::processingReader(source.get());
    ASSERT_TRUE(reader);
    if (GetParam().rgb32) {
      ASSERT_EQ(zul::test::selectRgb32(reader.get(), 320, 240), S_OK);
    }
    std::vector<ComPtr<IMFSample>> held;  // two frames held, so the pools have several buffers
    for (int i = 0; i < 4; ++i) {
      ComPtr<IMFSample> sample = zul::test::readSample(reader.get());
      ASSERT_TRUE(sample);
      if (i < 2) held.push_back(std::move(sample));
    }
    EXPECT_GE(pageUsage().mappings, before.mappings + 2) << "the frames' buffers";
    held.clear();
    reader.reset();
    source->Shutdown();
  }
  ASSERT_TRUE(zul::platform::PlatformThreads::joinAll(std::chrono::seconds(5)));
  EXPECT_EQ(pageUsage().mappings, before.mappings + GetParam().kept);
  zul::test::loadMachine("{}");
  EXPECT_EQ(pageUsage().mappings, before.mappings);
  EXPECT_EQ(pageUsage().bytes, before.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureMemoryTest,
    testing::Values(
        CaptureCase{"Yuy2", R"({"subtype": "YUY2", "width": 320, "height": 240})", false, 0},
        CaptureCase{"Nv12ToRgb32", R"({"subtype": "NV12", "width": 320, "height": 240})", true, 0},
        CaptureCase{"MjpgToRgb32", R"({"subtype": "MJPG", "width": 320, "height": 240})", true, 1}),
    zul::test::CaseName());

}  // namespace
