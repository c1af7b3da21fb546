// Page memory: what is mapped is counted and unmapped when freed, at once or through a deferral.
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "memory/pages.h"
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

// A work queue of one slot that the test runs by hand.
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

}  // namespace
