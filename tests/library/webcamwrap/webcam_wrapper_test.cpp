// CWebcamWrapper against recording fake vendor libraries: the slot table, the Initialize states,
// the video sequence, load counting, the traces and the call lock. Each suite runs against the
// fake variant it is named after (see CMakeLists.txt).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/kernel.h>
#include <zulplatform/platform.h>

#include "library/webcamwrap/fake_vendor_log.h"
#include "support/expected_results.h"
#include "support/live_object_check.h"
#include "support/text.h"
#include "support/trace_recorder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zul::test::FakeVendor;
using zul::test::FakeVendorCall;
using zul::test::kNotInitialized;
using zul::test::TraceEvent;
using zul::test::TraceRecorder;

// A word with a bit set above the low 32, so that a wrapper truncating its words shows.
INT_PTR word(int n) { return (INT_PTR{1} << (sizeof(INT_PTR) * 8 - 2)) + n; }

// The wrapper's events as "id function message value" lines, checking the fields every one of
// them shares.
std::vector<std::string> wrapperEvents(const TraceRecorder& recorder) {
  std::vector<std::string> lines;
  for (const TraceEvent& e : recorder.events()) {
    EXPECT_TRUE(e.wellFormed) << e;
    EXPECT_EQ(e.level, 5) << e;
    EXPECT_EQ(e.keyword, 0x2u) << e;
    EXPECT_EQ(e.sourceFile, "libzulwebcamwrap") << e;
    std::string line = std::to_string(e.id) + " " + e.function + " " + zul::test::toUtf8(e.message);
    if (e.id != zul::test::kTraceMessageId) line += " " + std::to_string(e.intValue);
    lines.push_back(line);
  }
  return lines;
}

// The variant a suite runs against, checked against the search path the test was started with.
class WrapperTest : public zul::test::LiveObjectTest {
 protected:
  explicit WrapperTest(std::string variant) : variant_(std::move(variant)) {}

  void SetUp() override {
    const char* path = std::getenv("LD_LIBRARY_PATH");
    const std::string suffix = "/vendors/" + variant_;
    ASSERT_TRUE(path != nullptr && std::string(path).ends_with(suffix))
        << "run through ctest: these cases need LD_LIBRARY_PATH=<build>/tests/webcamwrap" << suffix;
    LiveObjectTest::SetUp();
    FakeVendor::reset();
    ASSERT_EQ(CreateWebcamWrapperInstance(wrapper_.put()), S_OK);
  }

  void TearDown() override {
    wrapper_ = nullptr;
    for (const std::string& event : FakeVendor::events()) {
      EXPECT_TRUE(event.ends_with(" " + variant_))
          << "a different CamDll.dll was loaded: " << event;
    }
    LiveObjectTest::TearDown();
  }

  // Gives back one load of CamDll.dll that the wrapper left behind on purpose.
  static void releaseLeftoverLoad() {
    HMODULE library = LoadLibraryW(u"CamDll.dll");
    ASSERT_NE(library, nullptr);
    FreeLibrary(library);
    FreeLibrary(library);
  }

  std::string variant_;
  ComPtr<IWebcamWrapper> wrapper_;
};

class FullLibrary : public WrapperTest {
 protected:
  FullLibrary() : WrapperTest("full") {}
};
class InitializeOnlyLibrary : public WrapperTest {
 protected:
  InitializeOnlyLibrary() : WrapperTest("initialize_only") {}
};
class NoInitializeVideoLibrary : public WrapperTest {
 protected:
  NoInitializeVideoLibrary() : WrapperTest("no_initializevideo") {}
};
class NoRenderWebcamLibrary : public WrapperTest {
 protected:
  NoRenderWebcamLibrary() : WrapperTest("no_renderwebcam") {}
};

// ---- The slot table -----------------------------------------------------------------------------

INT32 gStatus;  // the privacy status GetPrivacyStatus is handed; its address is a known word

struct Slot {
  const char* operation;
  bool gated;
  HRESULT missing;                      // no entry point, or no library
  INT32 (*call)(IWebcamWrapper*);       // with the words below
  std::vector<FakeVendorCall> reaches;  // what the library then sees
  INT32 vendorResult;                   // what the last entry point returns
  bool returnsStatus = false;           // QueryPrivacyStatus: the status, not the result
};

const std::vector<Slot>& slots() {
  const INT_PTR statusWord = reinterpret_cast<INT_PTR>(&gStatus);
  static const std::vector<Slot> table = {
      {"RenderWebcam",
       false,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->RenderWebcam(); },
       {{"InitializeVideo", {}}, {"RenderWebcam", {}}},
       0x41},
      {"SetPrivacy",
       false,
       S_OK,
       [](IWebcamWrapper* w) { return w->SetPrivacy(-3); },
       {{"SetPrivacy", {-3}}},
       HResult(0x80070490)},
      {"GetPrivacyStatus",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->GetPrivacyStatus(&gStatus); },
       {{"GetPrivacyStatus", {statusWord}}},
       HResult(0x80004005)},
      {"QueryPrivacyStatus",
       false,
       15,
       [](IWebcamWrapper* w) { return w->QueryPrivacyStatus(); },
       {{"GetPrivacyStatus", {0}}},
       -9,
       true},
      {"SetupVideoWindow",
       false,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->SetupVideoWindow(word(1), word(2), word(3), word(4)); },
       {{"SetupVideoWindow", {word(1), word(2), word(3), word(4)}}},
       0x42},
      {"GetContrastRange",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->GetContrastRange(word(5), word(6), word(7), word(8)); },
       {{"GetContrastRange", {word(5), word(6), word(7), word(8)}}},
       0x43},
      {"GetBrightnessRange",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) {
         return w->GetBrightnessRange(word(9), word(10), word(11), word(12));
       },
       {{"GetBrightnessRange", {word(9), word(10), word(11), word(12)}}},
       HResult(0x80070057)},
      {"GetSaturationRange",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) {
         return w->GetSaturationRange(word(13), word(14), word(15), word(16));
       },
       {{"GetSaturationRange", {word(13), word(14), word(15), word(16)}}},
       0x44},
      {"GetExposureRange",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) {
         return w->GetExposureRange(word(17), word(18), word(19), word(20), word(21));
       },
       {{"GetExposureRange", {word(17), word(18), word(19), word(20), word(21)}}},
       0x45},
      {"SetContrast",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->SetContrast(word(22)); },
       {{"SetContrast", {word(22)}}},
       0x46},
      {"SetBrightness",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->SetBrightness(word(23)); },
       {{"SetBrightness", {word(23)}}},
       HResult(0x8000FFFF)},
      {"SetSaturation",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->SetSaturation(word(24)); },
       {{"SetSaturation", {word(24)}}},
       0x47},
      {"SetExposure",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->SetExposure(word(25)); },
       {{"SetExposure", {word(25)}}},
       0x48},
      {"GetContrastStatus",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->GetContrastStatus(word(26)); },
       {{"GetContrastStatus", {word(26)}}},
       0x49},
      {"GetBrightnessStatus",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->GetBrightnessStatus(word(27)); },
       {{"GetBrightnessStatus", {word(27)}}},
       0x4A},
      {"GetSaturationStatus",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->GetSaturationStatus(word(28)); },
       {{"GetSaturationStatus", {word(28)}}},
       HResult(0x80004001)},
      {"GetExposureStatus",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->GetExposureStatus(word(29)); },
       {{"GetExposureStatus", {word(29)}}},
       0x4B},
      {"SetPrivacyStatus",
       true,
       E_FAIL,
       [](IWebcamWrapper* w) { return w->SetPrivacyStatus(1); },
       {{"SetPrivacy", {1}}},
       HResult(0x80070005)},
  };
  return table;
}

TEST_F(FullLibrary, FreshObjectAnswersEverySlotWithoutALibrary) {
  EXPECT_EQ(wrapper_->IsInitialized(), FALSE);
  EXPECT_EQ(wrapper_->IsPrivacySupported(), FALSE);
  TraceRecorder recorder;
  for (const Slot& slot : slots()) {
    SCOPED_TRACE(slot.operation);
    gStatus = 77;
    EXPECT_EQ(slot.call(wrapper_.get()), slot.gated ? kNotInitialized : slot.missing);
    EXPECT_EQ(gStatus, 77);
  }
  wrapper_->Uninitialize();
  EXPECT_THAT(wrapperEvents(recorder), IsEmpty());
  EXPECT_THAT(FakeVendor::events(), IsEmpty()) << "nothing may load the library";
  EXPECT_THAT(FakeVendor::calls(), IsEmpty());
}

TEST_F(FullLibrary, ReadyObjectForwardsEverySlotUnchanged) {
  FakeVendor::setResult("GetCamCap", 0);
  ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
  FakeVendor::setPrivacyStatus(6);
  TraceRecorder recorder;
  for (const Slot& slot : slots()) {
    SCOPED_TRACE(slot.operation);
    FakeVendor::clearCalls();
    recorder.clear();
    FakeVendor::setResult(slot.reaches.back().entry, slot.vendorResult);
    gStatus = 77;
    const INT32 result = slot.call(wrapper_.get());
    EXPECT_EQ(result, slot.returnsStatus ? 6 : slot.vendorResult);
    std::vector<FakeVendorCall> calls = FakeVendor::calls();
    // QueryPrivacyStatus hands over the address of its own local status.
    if (slot.returnsStatus && calls.size() == 1 && calls[0].words.size() == 1) calls[0].words = {0};
    EXPECT_EQ(calls, slot.reaches);
    // The two traced operations trace the status read (whatever the entry point returned) and the
    // state set; nothing else traces.
    const std::string op = slot.operation;
    std::vector<std::string> traced;
    if (op == "GetPrivacyStatus") traced = {"115 CWebcamWrapper::GetPrivacyStatus Value 6"};
    if (op == "SetPrivacyStatus") traced = {"115 CWebcamWrapper::SetPrivacyStatus Value 1"};
    EXPECT_EQ(wrapperEvents(recorder), traced);
    EXPECT_EQ(gStatus, op == "GetPrivacyStatus" ? 6 : 77) << "only GetPrivacyStatus writes it";
    FakeVendor::setResult(slot.reaches.back().entry, 0);
  }
  EXPECT_EQ(wrapper_->GetPrivacyStatus(nullptr), E_POINTER);

  FakeVendor::clearCalls();
  wrapper_->Uninitialize();
  EXPECT_THAT(FakeVendor::callNames(), ElementsAre("CloseInterfaces"));
  EXPECT_THAT(FakeVendor::events(), ElementsAre("load full", "unload full"));
}

TEST_F(InitializeOnlyLibrary, MissingEntriesGiveTheirFixedResults) {
  ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
  ASSERT_EQ(wrapper_->IsInitialized(), TRUE);
  EXPECT_EQ(wrapper_->IsPrivacySupported(), FALSE);
  FakeVendor::clearCalls();
  TraceRecorder recorder;
  for (const Slot& slot : slots()) {
    SCOPED_TRACE(slot.operation);
    gStatus = 77;
    EXPECT_EQ(slot.call(wrapper_.get()), slot.missing);
    EXPECT_EQ(gStatus, 77);
  }
  EXPECT_THAT(wrapperEvents(recorder), IsEmpty());
  wrapper_->Uninitialize();  // no "CloseInterfaces": the library is released all the same
  EXPECT_THAT(FakeVendor::calls(), IsEmpty());
  EXPECT_THAT(FakeVendor::events(), ElementsAre("load initialize_only", "unload initialize_only"));
}

// Construction and the last Release announce themselves; a whole session writes nothing else.
TEST_F(FullLibrary, LifeIsTracedFromConstructionToTheLastRelease) {
  TraceRecorder recorder;
  IWebcamWrapper* other = nullptr;
  ASSERT_EQ(CreateWebcamWrapperInstance(&other), S_OK);
  FakeVendor::setResult("GetCamCap", -1);
  EXPECT_EQ(other->Initialize(word(0)), E_FAIL);
  other->RenderWebcam();
  other->QueryPrivacyStatus();
  other->SetPrivacy(0);
  other->Uninitialize();
  EXPECT_EQ(other->AddRef(), 2u);
  EXPECT_EQ(other->Release(), 1u);
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_THAT(wrapperEvents(recorder),
              ElementsAre("103 CWebcamWrapper::CWebcamWrapper Constructed [this] CWebcamWrapper.",
                          "103 CWebcamWrapper::Release Deleted [this] CWebcamWrapper."));
}

// ---- Initialize and its states ------------------------------------------------------------------

struct InitCase {
  const char* name;
  const char* variant;
  INT32 initialize;              // what "Initialize" returns
  INT32 getCamCap;               // what "GetCamCap" returns
  std::optional<INT32> privacy;  // what "GetPrivacyStatus" writes; nullopt: nothing
  HRESULT expected;
  BOOL ready;
  BOOL privacySupported;
  std::vector<std::string> calls;  // the entry points Initialize runs
  bool loads;                      // the library stays loaded until Uninitialize
  bool closes;                     // Uninitialize then calls "CloseInterfaces"
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

const std::vector<InitCase>& initCases() {
  static const std::vector<InitCase> cases = {
      {"LoadFails", "unloadable", 0, 0, 0, E_FAIL, FALSE, FALSE, {}, false, false},
      {"InitializeMissing", "empty", 0, 0, 0, E_FAIL, FALSE, FALSE, {}, true, false},
      {"InitializeNegative", "full", -1, 0, 0, E_FAIL, FALSE, FALSE, {"Initialize"}, true, false},
      {"GetCamCapMissing", "no_getcamcap", 7, 0, 0, 7, TRUE, FALSE, {"Initialize"}, true, true},
      {"GetCamCapNegative",
       "full",
       3,
       -2,
       0,
       E_FAIL,
       TRUE,
       FALSE,
       {"Initialize", "GetCamCap"},
       true,
       false},
      {"PrivacyOff",
       "full",
       3,
       5,
       0,
       5,
       TRUE,
       TRUE,
       {"Initialize", "GetCamCap", "GetPrivacyStatus"},
       true,
       true},
      {"PrivacyOn",
       "full",
       3,
       5,
       1,
       5,
       TRUE,
       TRUE,
       {"Initialize", "GetCamCap", "GetPrivacyStatus"},
       true,
       true},
      {"PrivacyOther",
       "full",
       3,
       5,
       2,
       5,
       TRUE,
       FALSE,
       {"Initialize", "GetCamCap", "GetPrivacyStatus"},
       true,
       true},
      {"PrivacyNegative",
       "full",
       3,
       5,
       -1,
       5,
       TRUE,
       FALSE,
       {"Initialize", "GetCamCap", "GetPrivacyStatus"},
       true,
       true},
      {"PrivacyFifteen",
       "full",
       3,
       5,
       15,
       5,
       TRUE,
       FALSE,
       {"Initialize", "GetCamCap", "GetPrivacyStatus"},
       true,
       true},
      {"PrivacyUnwritten",
       "full",
       3,
       5,
       std::nullopt,
       5,
       TRUE,
       FALSE,
       {"Initialize", "GetCamCap", "GetPrivacyStatus"},
       true,
       true},
      {"GetPrivacyStatusMissing",
       "no_getprivacystatus",
       3,
       0,
       0,
       0,
       TRUE,
       FALSE,
       {"Initialize", "GetCamCap"},
       true,
       true},
  };
  return cases;
}

std::vector<InitCase> initCasesFor(const std::string& variant) {
  std::vector<InitCase> picked;
  for (const InitCase& c : initCases())
    if (variant == c.variant) picked.push_back(c);
  return picked;
}

class InitializeStates : public WrapperTest, public ::testing::WithParamInterface<InitCase> {
 protected:
  InitializeStates() : WrapperTest(GetParam().variant) {}
};

TEST_P(InitializeStates, ReachTheirState) {
  const InitCase& c = GetParam();
  FakeVendor::setResult("Initialize", c.initialize);
  FakeVendor::setResult("GetCamCap", c.getCamCap);
  FakeVendor::setPrivacyStatus(c.privacy);

  EXPECT_EQ(wrapper_->Initialize(word(0)), c.expected);
  EXPECT_EQ(wrapper_->IsInitialized(), c.ready);
  EXPECT_EQ(wrapper_->IsPrivacySupported(), c.privacySupported);
  EXPECT_EQ(FakeVendor::callNames(), c.calls);
  if (!c.calls.empty()) {
    EXPECT_THAT(FakeVendor::calls()[0].words, ElementsAre(word(0)));
  }

  // Gated operations reach the library exactly when the ready flag is up.
  FakeVendor::clearCalls();
  const HRESULT gated = wrapper_->GetBrightnessStatus(word(1));
  if (c.ready) {
    EXPECT_THAT(FakeVendor::callNames(), ElementsAre("GetBrightnessStatus"));
  } else {
    EXPECT_EQ(gated, kNotInitialized);
  }

  FakeVendor::clearCalls();
  wrapper_->Uninitialize();
  using Names = std::vector<std::string>;
  const Names closing = c.closes ? Names{"CloseInterfaces"} : Names{};
  EXPECT_EQ(FakeVendor::callNames(), closing);
  const std::string v = c.variant;
  const Names loading = c.loads ? Names{"load " + v, "unload " + v} : Names{};
  EXPECT_EQ(FakeVendor::events(), loading);
}

std::string initCaseName(const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(FullLibrary, InitializeStates, ::testing::ValuesIn(initCasesFor("full")),
                         initCaseName);
INSTANTIATE_TEST_SUITE_P(EmptyLibrary, InitializeStates, ::testing::ValuesIn(initCasesFor("empty")),
                         initCaseName);
INSTANTIATE_TEST_SUITE_P(UnloadableLibrary, InitializeStates,
                         ::testing::ValuesIn(initCasesFor("unloadable")), initCaseName);
INSTANTIATE_TEST_SUITE_P(NoGetCamCapLibrary, InitializeStates,
                         ::testing::ValuesIn(initCasesFor("no_getcamcap")), initCaseName);
INSTANTIATE_TEST_SUITE_P(NoGetPrivacyStatusLibrary, InitializeStates,
                         ::testing::ValuesIn(initCasesFor("no_getprivacystatus")), initCaseName);

TEST_F(FullLibrary, InitializeAgainLoadsAgainAndKeepsWhatWasDone) {
  const ULONG live = PlatformLiveObjects();
  ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
  ASSERT_EQ(wrapper_->IsPrivacySupported(), TRUE);
  EXPECT_EQ(PlatformLiveObjects(), live + 1);

  FakeVendor::clearCalls();
  FakeVendor::setResult("Initialize", -1);
  EXPECT_EQ(wrapper_->Initialize(word(0)), E_FAIL);
  EXPECT_THAT(FakeVendor::callNames(), ElementsAre("Initialize"));
  EXPECT_EQ(wrapper_->IsInitialized(), TRUE);
  EXPECT_EQ(wrapper_->IsPrivacySupported(), TRUE);
  EXPECT_EQ(PlatformLiveObjects(), live + 2) << "each Initialize loads the library anew";

  FakeVendor::clearCalls();
  wrapper_->Uninitialize();
  EXPECT_THAT(FakeVendor::callNames(), ElementsAre("CloseInterfaces"));
  EXPECT_EQ(PlatformLiveObjects(), live + 1) << "Uninitialize releases one load";
  EXPECT_THAT(FakeVendor::events(), ElementsAre("load full"));

  releaseLeftoverLoad();
  EXPECT_THAT(FakeVendor::events(), ElementsAre("load full", "unload full"));
}

TEST_F(FullLibrary, LastReleaseNeitherClosesNorReleasesTheLibrary) {
  const ULONG live = PlatformLiveObjects();
  ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
  FakeVendor::clearCalls();
  EXPECT_EQ(wrapper_.detach()->Release(), 0u);
  EXPECT_THAT(FakeVendor::calls(), IsEmpty());
  EXPECT_THAT(FakeVendor::events(), ElementsAre("load full"));
  EXPECT_EQ(PlatformLiveObjects(), live) << "the call lock is gone, the load is not";

  releaseLeftoverLoad();
  EXPECT_THAT(FakeVendor::events(), ElementsAre("load full", "unload full"));
}

// After Uninitialize gave its load back, the object reaches the library no more: neither when the
// library is gone, nor when another object keeps it loaded (the old handle is then still valid,
// and releasing it again would take the other object's load away).
TEST_F(FullLibrary, UninitializeForgetsTheReleasedLibrary) {
  for (const bool otherKeepsItLoaded : {false, true}) {
    SCOPED_TRACE(otherKeepsItLoaded ? "another object keeps the library" : "the library is gone");
    FakeVendor::reset();
    ComPtr<IWebcamWrapper> other;
    ASSERT_EQ(CreateWebcamWrapperInstance(other.put()), S_OK);
    if (otherKeepsItLoaded) {
      ASSERT_EQ(other->Initialize(word(0)), S_OK);
    }
    ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
    wrapper_->Uninitialize();
    const std::vector<std::string> loads =
        otherKeepsItLoaded ? std::vector<std::string>{"load full"}
                           : std::vector<std::string>{"load full", "unload full"};
    ASSERT_EQ(FakeVendor::events(), loads);
    FakeVendor::clearCalls();

    gStatus = 77;
    EXPECT_EQ(wrapper_->SetPrivacy(1), S_OK);
    EXPECT_EQ(wrapper_->QueryPrivacyStatus(), 15);
    EXPECT_EQ(wrapper_->RenderWebcam(), E_FAIL);
    EXPECT_EQ(wrapper_->SetupVideoWindow(1, 2, 3, 4), E_FAIL);
    EXPECT_EQ(wrapper_->SetBrightness(1), E_FAIL);
    EXPECT_EQ(wrapper_->GetPrivacyStatus(&gStatus), E_FAIL);
    EXPECT_EQ(wrapper_->SetPrivacyStatus(1), E_FAIL);
    EXPECT_EQ(gStatus, 77);
    EXPECT_EQ(wrapper_->IsInitialized(), TRUE) << "the flags keep their values";
    EXPECT_EQ(wrapper_->IsPrivacySupported(), TRUE);
    wrapper_->Uninitialize();
    EXPECT_THAT(FakeVendor::calls(), IsEmpty());
    EXPECT_EQ(FakeVendor::events(), loads) << "a second Uninitialize releases nothing";

    if (otherKeepsItLoaded) {
      EXPECT_EQ(other->GetBrightnessStatus(word(1)), S_OK);
      other->Uninitialize();
      EXPECT_THAT(FakeVendor::callNames(), ElementsAre("GetBrightnessStatus", "CloseInterfaces"));
      EXPECT_THAT(FakeVendor::events(), ElementsAre("load full", "unload full"));
    }

    // A later Initialize starts over.
    ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
    FakeVendor::clearCalls();
    wrapper_->Uninitialize();
    EXPECT_THAT(FakeVendor::callNames(), ElementsAre("CloseInterfaces"));
  }
}

// ---- The video sequence -------------------------------------------------------------------------

TEST_F(NoInitializeVideoLibrary, RenderWebcamStillRenders) {
  ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
  FakeVendor::clearCalls();
  FakeVendor::setResult("RenderWebcam", 0x33);
  EXPECT_EQ(wrapper_->RenderWebcam(), 0x33);
  EXPECT_THAT(FakeVendor::callNames(), ElementsAre("RenderWebcam"));
  wrapper_->Uninitialize();
}

TEST_F(NoRenderWebcamLibrary, RenderWebcamFailsAfterInitializeVideoRan) {
  ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
  FakeVendor::clearCalls();
  EXPECT_EQ(wrapper_->RenderWebcam(), E_FAIL);
  EXPECT_THAT(FakeVendor::callNames(), ElementsAre("InitializeVideo"));
  wrapper_->Uninitialize();
}

// ---- The call lock ------------------------------------------------------------------------------

// Every call waits inside the library for a second caller, so calls that can overlap do.
TEST_F(FullLibrary, OneObjectIsNeverInsideTheLibraryTwice) {
  ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
  FakeVendor::clearCalls();
  FakeVendor::setRendezvous(40);
  IWebcamWrapper* w = wrapper_.get();
  std::thread first([w] {
    for (int i = 0; i < 3; ++i) w->SetBrightness(i);
  });
  std::thread second([w] {
    for (int i = 0; i < 2; ++i) {
      w->RenderWebcam();
      w->QueryPrivacyStatus();
    }
  });
  first.join();
  second.join();
  EXPECT_EQ(FakeVendor::maxInside(), 1);
  EXPECT_EQ(FakeVendor::calls().size(), 3u + 2u * 3u);
  FakeVendor::setRendezvous(0);
  wrapper_->Uninitialize();
}

TEST_F(FullLibrary, TwoObjectsMayBeInsideTheLibraryTogether) {
  ComPtr<IWebcamWrapper> other;
  ASSERT_EQ(CreateWebcamWrapperInstance(other.put()), S_OK);
  ASSERT_EQ(wrapper_->Initialize(word(0)), S_OK);
  ASSERT_EQ(other->Initialize(word(0)), S_OK);
  FakeVendor::setRendezvous(10000);
  std::thread first([w = wrapper_.get()] { w->SetBrightness(1); });
  std::thread second([w = other.get()] { w->SetContrast(2); });
  first.join();
  second.join();
  EXPECT_EQ(FakeVendor::maxInside(), 2);
  FakeVendor::setRendezvous(0);
  other->Uninitialize();
  wrapper_->Uninitialize();
}

// ---- Uninitialize against calls under way -------------------------------------------------------

struct HeldCall {
  const char* entry;  // the vendor entry the operation is inside
  HRESULT (*run)(IWebcamWrapper*);
};
void PrintTo(const HeldCall& c, std::ostream* os) { *os << c.entry; }

class FullLibraryUnload : public WrapperTest, public ::testing::WithParamInterface<HeldCall> {
 protected:
  FullLibraryUnload() : WrapperTest("full") {}
};

// A thread is inside a forwarded call when another uninitialises: the library is released only
// once the call has returned into the wrapper, never under it. Both with the interfaces open
// (Uninitialize then also calls "CloseInterfaces") and with an Initialize whose "GetCamCap" failed
// (it does not).
TEST_P(FullLibraryUnload, WaitsForTheCallInsideTheLibrary) {
  const HeldCall& c = GetParam();
  for (const bool interfacesOpen : {true, false}) {
    SCOPED_TRACE(interfacesOpen ? "interfaces open" : "GetCamCap failed");
    FakeVendor::reset();
    FakeVendor::setResult("GetCamCap", interfacesOpen ? 0 : -1);
    ASSERT_EQ(wrapper_->Initialize(word(0)), interfacesOpen ? S_OK : E_FAIL);
    FakeVendor::setResult(c.entry, 0x21);
    FakeVendor::holdEntry(c.entry);
    IWebcamWrapper* w = wrapper_.get();
    HRESULT callResult = E_UNEXPECTED;
    std::thread caller([&] { callResult = c.run(w); });
    ASSERT_TRUE(FakeVendor::waitUntilHeld(5000));

    std::atomic<bool> released{false};
    std::thread unloader([&] {
      w->Uninitialize();
      released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released) << "Uninitialize returned while a call was inside the library";
    EXPECT_THAT(FakeVendor::events(), ElementsAre("load full"));
    FakeVendor::releaseHeld();
    caller.join();
    unloader.join();

    EXPECT_EQ(callResult, 0x21);
    EXPECT_THAT(FakeVendor::events(), ElementsAre("load full", "unload full"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FullLibrary, FullLibraryUnload,
    ::testing::Values(HeldCall{"SetContrast", [](IWebcamWrapper* w) { return w->SetContrast(1); }},
                      HeldCall{"SetupVideoWindow",
                               [](IWebcamWrapper* w) { return w->SetupVideoWindow(1, 2, 3, 4); }},
                      HeldCall{"GetPrivacyStatus",
                               [](IWebcamWrapper* w) {
                                 INT32 status = 0;
                                 return w->GetPrivacyStatus(&status);
                               }},
                      HeldCall{"RenderWebcam",
                               [](IWebcamWrapper* w) { return w->RenderWebcam(); }}),
    [](const auto& param) { return std::string(param.param.entry); });

// Calls racing Uninitialize at any point either reach the loaded library or find none.
TEST_F(FullLibrary, CallsRacingUninitializeGiveTheVendorsOrTheMissingResult) {
  FakeVendor::setResult("SetBrightness", 0x5);
  for (int round = 0; round < 200; ++round) {
    // Every other round Initialize stops short of opening the interfaces, so Uninitialize calls no
    // "CloseInterfaces".
    FakeVendor::setResult("GetCamCap", round % 2 == 0 ? 0 : -1);
    wrapper_->Initialize(word(0));
    IWebcamWrapper* w = wrapper_.get();
    std::thread caller([w] {
      for (int i = 0; i < 20; ++i) {
        const HRESULT hr = w->SetBrightness(i);
        ASSERT_TRUE(hr == 0x5 || hr == E_FAIL) << hr;
      }
    });
    w->Uninitialize();
    caller.join();
  }
}

}  // namespace
