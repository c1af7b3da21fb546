// The library's trace provider: the enable rule, the payload of each writer, registration.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/trace.h"
#include "etw/etw_testing.h"
#include "library/base/enable_state_layout.h"
#include "support/live_object_check.h"
#include "support/trace_recorder.h"

namespace {

using zul::test::TraceEvent;
using zul::test::TraceRecorder;

static_assert(offsetof(TraceEnableState, matchAllKeyword) ==
              offsetof(zul::test::EnableStateLayout, matchAllKeyword));
static_assert(offsetof(TraceEnableState, level) == offsetof(zul::test::EnableStateLayout, level));
static_assert(offsetof(TraceEnableState, enableBitCount) ==
              offsetof(zul::test::EnableStateLayout, enableBitCount));
static_assert(offsetof(TraceEnableState, enableMask) ==
              offsetof(zul::test::EnableStateLayout, enableMask));
static_assert(offsetof(TraceEnableState, classKeywords) ==
              offsetof(zul::test::EnableStateLayout, classKeywords));
static_assert(offsetof(TraceEnableState, classLevels) ==
              offsetof(zul::test::EnableStateLayout, classLevels));

constexpr char kSource[] = "libzulcamerads";
constexpr char kFunction[] = "CameraDs::GetPrivacy";

// Writes one event of each kind the way the library's call sites do: each guarded by its bit.
void writeAllGuarded() {
  if (zul::trace::VerboseEnabled()) TraceMessage(kSource, kFunction, u"message");
  if (zul::trace::VerboseEnabled()) TraceString(kSource, kFunction, u"string", u"value");
  if (zul::trace::ErrorEnabled()) TraceError(kSource, kFunction, u"error", -1);
  if (zul::trace::VerboseEnabled()) TraceValue(kSource, kFunction, u"value", 7);
  if (zul::trace::VerboseEnabled()) TraceFlags(kSource, kFunction, u"flags", 2);
}

ULONG mask() { return __atomic_load_n(&gTraceEnableState.enableMask[0], __ATOMIC_RELAXED); }

// The provider registered as at process attach, unregistered at the end of each test.
class TraceProviderTest : public zul::test::LiveObjectTest {
 protected:
  void SetUp() override {
    LiveObjectTest::SetUp();
    ASSERT_EQ(RegisterTraceProvider(), ERROR_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(UnregisterTraceProvider(), ERROR_SUCCESS);
    LiveObjectTest::TearDown();
  }
};

struct EnableCase {
  UCHAR level;
  ULONGLONG matchAny;
  ULONGLONG matchAll;
  ULONG expectedMask;
  std::vector<USHORT> expectedIds;
};

class EnableRuleTest : public TraceProviderTest,
                       public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableRuleTest, SessionSettingsGiveTheMaskAndTheEvents) {
  const EnableCase& c = GetParam();
  TraceRecorder recorder(c.level, c.matchAny, c.matchAll);
  ASSERT_EQ(recorder.startStatus(), ERROR_SUCCESS);

  EXPECT_EQ(mask(), c.expectedMask);
  EXPECT_EQ(gTraceEnableState.level, c.level);
  EXPECT_EQ(gTraceEnableState.matchAnyKeyword, c.matchAny);
  EXPECT_EQ(gTraceEnableState.matchAllKeyword, c.matchAll);
  writeAllGuarded();
  EXPECT_EQ(recorder.ids(), c.expectedIds);
}

const std::vector<USHORT> kAllIds = {103, 107, 111, 115, 117};

INSTANTIATE_TEST_SUITE_P(
    Table, EnableRuleTest,
    ::testing::Values(EnableCase{5, 0x2, 0, 0x6, kAllIds},    // verbose: all five
                      EnableCase{0, 0x2, 0, 0x6, kAllIds},    // level 0 means all levels
                      EnableCase{2, 0x2, 0, 0x4, {111}},      // error level: error bit only
                      EnableCase{1, 0x2, 0, 0x0, {}},         // below every class level
                      EnableCase{5, 0x1, 0, 0x1, {}},         // bit 0 only; no event uses it
                      EnableCase{5, 0x3, 0, 0x7, kAllIds},    // every class
                      EnableCase{5, 0x2, 0x2, 0x6, kAllIds},  // match-all held by classes 1, 2
                      EnableCase{5, 0x3, 0x3, 0x0, {}},       // no class keyword holds both bits
                      EnableCase{5, 0x0, 0, 0x0, {}}));       // match-any 0: nothing

TEST(TraceEnableCallbackTest, NullContextAndOtherControlCodesChangeNothing) {
  TraceEnableState state = {0, 0, 0, 3, {0}, {0x1, 0x2, 0x2}, {5, 5, 2}};
  TraceEnableCallback(nullptr, EVENT_CONTROL_CODE_ENABLE_PROVIDER, 5, 0x2, 0, nullptr, nullptr);
  TraceEnableCallback(nullptr, EVENT_CONTROL_CODE_ENABLE_PROVIDER, 5, 0x2, 0, nullptr, &state);
  ASSERT_EQ(state.enableMask[0], 0x6u);
  TraceEnableCallback(nullptr, EVENT_CONTROL_CODE_CAPTURE_STATE, 1, 0, 0, nullptr, &state);
  EXPECT_EQ(state.enableMask[0], 0x6u);
  EXPECT_EQ(state.level, 5);
  TraceEnableCallback(nullptr, EVENT_CONTROL_CODE_DISABLE_PROVIDER, 5, 0x2, 0x2, nullptr, &state);
  EXPECT_EQ(state.enableMask[0], 0u);
  EXPECT_EQ(state.level, 0);
  EXPECT_EQ(state.matchAnyKeyword, 0u);
  EXPECT_EQ(state.matchAllKeyword, 0u);
}

TEST_F(TraceProviderTest, NothingIsEnabledWithoutASessionAndAfterTheLastStops) {
  EXPECT_EQ(mask(), 0u);
  {
    TraceRecorder recorder;
    EXPECT_TRUE(zul::trace::VerboseEnabled());
    EXPECT_TRUE(zul::trace::ErrorEnabled());
  }
  EXPECT_EQ(mask(), 0u);
  EXPECT_FALSE(zul::trace::VerboseEnabled());
  EXPECT_FALSE(zul::trace::ErrorEnabled());
  EXPECT_EQ(gTraceEnableState.level, 0);
  EXPECT_EQ(gTraceEnableState.matchAnyKeyword, 0u);

  const ULONG writes = zul::platform::eventWriteCallsForTesting();
  writeAllGuarded();
  EXPECT_EQ(zul::platform::eventWriteCallsForTesting(), writes);

  TraceRecorder again;  // the next enable turns events on again
  writeAllGuarded();
  EXPECT_EQ(again.ids(), kAllIds);
}

struct PayloadCase {
  const char* name;
  ULONG (*write)();
  USHORT id;
  UCHAR level;
  std::vector<ULONG> sizes;
};

class PayloadTest : public TraceProviderTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(PayloadTest, DescriptorAndDataItems) {
  const PayloadCase& c = GetParam();
  TraceRecorder recorder;
  EXPECT_EQ(c.write(), ERROR_SUCCESS);
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 1u);
  const TraceEvent& e = events[0];
  EXPECT_EQ(e.id, c.id);
  EXPECT_EQ(e.level, c.level);
  EXPECT_EQ(e.keyword, 0x2u);
  EXPECT_EQ(e.version + e.channel + e.opcode + e.task, 0);
  EXPECT_TRUE(e.wellFormed) << e;
  EXPECT_EQ(e.component, u"libzulcamera");
  EXPECT_EQ(e.fieldSizes, c.sizes) << e;
}

// "libzulcamera" 26 bytes; "NULL" 5 bytes 8-bit or 10 bytes UTF-16; a 32-bit value 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Writers, PayloadTest,
    ::testing::Values(
        PayloadCase{"Message",
                    [] { return TraceMessage("src", "A::B", u"hello"); },
                    103,
                    5,
                    {26, 4, 5, 12}},
        PayloadCase{"String",
                    [] { return TraceString("src", "A::B", u"Name", u"Caméra"); },
                    107,
                    5,
                    {26, 4, 5, 10, 14}},
        PayloadCase{"Error",
                    [] { return TraceError("src", "A::B", u"hr", -2147467259); },
                    111,
                    2,
                    {26, 4, 5, 6, 4}},
        PayloadCase{
            "Value", [] { return TraceValue("src", "A::B", u"", 1); }, 115, 5, {26, 4, 5, 2, 4}},
        PayloadCase{
            "Flags", [] { return TraceFlags("", "", u"Flags", 3); }, 117, 5, {26, 1, 1, 12, 4}},
        PayloadCase{"MessageNulls",
                    [] { return TraceMessage(nullptr, nullptr, nullptr); },
                    103,
                    5,
                    {26, 5, 5, 10}},
        PayloadCase{"StringNulls",
                    [] { return TraceString(nullptr, nullptr, nullptr, nullptr); },
                    107,
                    5,
                    {26, 5, 5, 10, 10}},
        PayloadCase{"ValueNulls",
                    [] { return TraceValue(nullptr, nullptr, nullptr, 0); },
                    115,
                    5,
                    {26, 5, 5, 10, 4}}),
    [](const ::testing::TestParamInfo<PayloadCase>& c) { return std::string(c.param.name); });

TEST_F(TraceProviderTest, FieldsDecodeToWhatTheCallerPassed) {
  TraceRecorder recorder;
  TraceString("libzulcameramf", "CameraMf::IsSystemCamera", u"FriendlyName", u"USB Caméra");
  TraceString("libzulcameramf", "CameraMf::IsSystemCamera", u"Not available", nullptr);
  TraceFlags(nullptr, "CameraDs::GetPrivacy", u"Status", static_cast<LONG>(0x80070490));
  TraceMessage("libzulwebcamwrap", nullptr, u"x");

  const auto e = recorder.events();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].sourceFile, "libzulcameramf");
  EXPECT_EQ(e[0].function, "CameraMf::IsSystemCamera");
  EXPECT_EQ(e[0].message, u"FriendlyName");
  EXPECT_EQ(e[0].stringValue, u"USB Caméra");
  EXPECT_EQ(e[1].stringValue, u"NULL");
  EXPECT_EQ(e[2].sourceFile, "NULL");
  EXPECT_EQ(e[2].intValue, static_cast<LONG>(0x80070490));
  EXPECT_EQ(e[3].function, "NULL");
  EXPECT_EQ(recorder.messagesOf("CameraMf::IsSystemCamera"),
            (std::vector<std::u16string>{u"FriendlyName", u"Not available"}));
}

TEST_F(TraceProviderTest, RegisteringTwiceRegistersOnce) {
  const REGHANDLE handle = gTraceRegHandle;
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(RegisterTraceProvider(), ERROR_SUCCESS);
  EXPECT_EQ(gTraceRegHandle, handle);
  const auto registrations =
      zul::platform::providerRegistrationsForTesting(kZulcameraTraceProvider);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].handle, handle);
  EXPECT_EQ(registrations[0].callback, &TraceEnableCallback);
  EXPECT_EQ(registrations[0].context, &gTraceEnableState);
}

TEST(TraceProviderLifeTest, UnregisteringWhenNotRegisteredDoesNothing) {
  ASSERT_EQ(gTraceRegHandle, 0u);
  const ULONG calls = zul::platform::eventUnregisterCallsForTesting();
  EXPECT_EQ(UnregisterTraceProvider(), ERROR_SUCCESS);
  EXPECT_EQ(zul::platform::eventUnregisterCallsForTesting(), calls);

  ASSERT_EQ(RegisterTraceProvider(), ERROR_SUCCESS);
  EXPECT_EQ(UnregisterTraceProvider(), ERROR_SUCCESS);
  EXPECT_EQ(gTraceRegHandle, 0u);
  EXPECT_TRUE(zul::platform::providerRegistrationsForTesting(kZulcameraTraceProvider).empty());
  EXPECT_EQ(UnregisterTraceProvider(), ERROR_SUCCESS);
  EXPECT_EQ(zul::platform::eventUnregisterCallsForTesting(), calls + 1);
}

TEST(TraceProviderLifeTest, SessionBeforeRegistrationEnablesDuringRegistration) {
  TraceRecorder recorder(TRACE_LEVEL_ERROR, 0x2, 0);
  ASSERT_EQ(mask(), 0u);
  ASSERT_EQ(RegisterTraceProvider(), ERROR_SUCCESS);
  EXPECT_EQ(mask(), zul::trace::kErrorBit);
  writeAllGuarded();
  EXPECT_EQ(recorder.ids(), std::vector<USHORT>{111});
  EXPECT_EQ(UnregisterTraceProvider(), ERROR_SUCCESS);
  recorder.stop();
  // Unregistered: the stop no longer reaches the callback.
  EXPECT_EQ(mask(), zul::trace::kErrorBit);
  TraceEnableCallback(nullptr, EVENT_CONTROL_CODE_DISABLE_PROVIDER, 0, 0, 0, nullptr,
                      &gTraceEnableState);
}

}  // namespace
