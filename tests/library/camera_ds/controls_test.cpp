// CameraDs controls against a recording camera: the property and manual flag of every control,
// results passed through, the flash coding, null out-pointers, and the control traces.
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/camera_ds/ds_fixture.h"
#include "library/camera_ds/recording_camera.h"
#include "support/text.h"
#include "support/trace_recorder.h"

namespace {

using zul::platform::ControlId;
using zul::test::kNotInitialized;
using zul::test::RecordingCamera;
using zul::test::TraceEvent;
using zul::test::TraceRecorder;
using Call = RecordingCamera::Call;

class ControlsTest : public zul::test::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    recorder_ = RecordingCamera::install(u"Recorder");
    camera_ = bound(u"Recorder");
  }
  void TearDown() override {
    camera_ = nullptr;
    DsTest::TearDown();
  }
  std::shared_ptr<RecordingCamera> recorder_;
  ComPtr<ICameraDs> camera_;
};

struct SetCase {
  const char* label;
  std::function<HRESULT(ICameraDs*, LONG)> set;
  ControlId id;
};

const SetCase kSetCases[] = {
    {"Privacy", [](ICameraDs* c, LONG v) { return c->SetPrivacy(v); }, ControlId::Privacy},
    {"Brightness", [](ICameraDs* c, LONG v) { return c->SetBrightness(v); }, ControlId::Brightness},
    {"Contrast", [](ICameraDs* c, LONG v) { return c->SetContrast(v); }, ControlId::Contrast},
    {"Saturation", [](ICameraDs* c, LONG v) { return c->SetSaturation(v); }, ControlId::Saturation},
    {"Exposure", [](ICameraDs* c, LONG v) { return c->SetExposure(v); }, ControlId::Exposure},
};

class SetControl : public ControlsTest, public testing::WithParamInterface<SetCase> {};

// Values outside any range go through unchecked; the driver's answer comes back unchanged.
TEST_P(SetControl, WritesItsPropertyWithTheManualFlagAndReturnsTheDriversResult) {
  EXPECT_EQ(GetParam().set(camera_.get(), -123456), S_OK);
  recorder_->result = E_INVALIDARG;
  EXPECT_EQ(GetParam().set(camera_.get(), 7), E_INVALIDARG);
  EXPECT_THAT(recorder_->calls, testing::ElementsAre(Call{"set", GetParam().id, -123456, 2},
                                                     Call{"set", GetParam().id, 7, 2}));
}

INSTANTIATE_TEST_SUITE_P(Controls, SetControl, testing::ValuesIn(kSetCases),
                         [](const auto& p) { return std::string(p.param.label); });

struct GetCase {
  const char* label;
  std::function<HRESULT(ICameraDs*, LONG*, LONG*)> get;
  ControlId id;
};

const GetCase kGetCases[] = {
    {"Privacy", [](ICameraDs* c, LONG* v, LONG* f) { return c->GetPrivacy(v, f); },
     ControlId::Privacy},
    {"Brightness", [](ICameraDs* c, LONG* v, LONG* f) { return c->GetBrightness(v, f); },
     ControlId::Brightness},
    {"Contrast", [](ICameraDs* c, LONG* v, LONG* f) { return c->GetContrast(v, f); },
     ControlId::Contrast},
    {"Saturation", [](ICameraDs* c, LONG* v, LONG* f) { return c->GetSaturation(v, f); },
     ControlId::Saturation},
    {"Exposure", [](ICameraDs* c, LONG* v, LONG* f) { return c->GetExposure(v, f); },
     ControlId::Exposure},
};

class GetControl : public ControlsTest, public testing::WithParamInterface<GetCase> {};

TEST_P(GetControl, ReadsItsPropertyAndTheDriversFlags) {
  LONG value = 0, flags = 0;
  EXPECT_EQ(GetParam().get(camera_.get(), &value, &flags), S_OK);
  EXPECT_EQ(value, 100 + static_cast<LONG>(GetParam().id));
  EXPECT_EQ(flags, 1);
  recorder_->result = E_ACCESSDENIED;
  EXPECT_EQ(GetParam().get(camera_.get(), &value, &flags), E_ACCESSDENIED);
  EXPECT_THAT(recorder_->calls, testing::ElementsAre(Call{"get", GetParam().id, 0, 0},
                                                     Call{"get", GetParam().id, 0, 0}));
}

TEST_P(GetControl, NullOutPointersAreRefusedBeforeTheDriverIsAsked) {
  LONG value = 0;
  EXPECT_EQ(GetParam().get(camera_.get(), nullptr, &value), E_POINTER);
  EXPECT_EQ(GetParam().get(camera_.get(), &value, nullptr), E_POINTER);
  EXPECT_TRUE(recorder_->calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Controls, GetControl, testing::ValuesIn(kGetCases),
                         [](const auto& p) { return std::string(p.param.label); });

using RangeFunction = HRESULT (ICameraDs::*)(LONG*, LONG*, LONG*, LONG*, LONG*);
struct RangeCase {
  const char* label;
  RangeFunction range;
  ControlId id;
};

const RangeCase kRangeCases[] = {
    {"Brightness", &ICameraDs::GetBrightnessRange, ControlId::Brightness},
    {"Contrast", &ICameraDs::GetContrastRange, ControlId::Contrast},
    {"Saturation", &ICameraDs::GetSaturationRange, ControlId::Saturation},
    {"Exposure", &ICameraDs::GetExposureRange, ControlId::Exposure},
};

class GetRange : public ControlsTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(GetRange, ReadsItsPropertysRange) {
  LONG mn = 0, mx = 0, step = 0, def = -1, caps = 0;
  ICameraDs* c = camera_.get();
  EXPECT_EQ((c->*GetParam().range)(&mn, &mx, &step, &def, &caps), S_OK);
  const LONG n = static_cast<LONG>(GetParam().id);
  EXPECT_EQ(std::vector<LONG>({mn, mx, step, def, caps}),
            std::vector<LONG>({-(10 + n), 10 + n, 1 + n, n, 3}));
  EXPECT_EQ((c->*GetParam().range)(&mn, &mx, &step, nullptr, &caps), E_POINTER);
  EXPECT_THAT(recorder_->calls, testing::ElementsAre(Call{"range", GetParam().id, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Controls, GetRange, testing::ValuesIn(kRangeCases),
                         [](const auto& p) { return std::string(p.param.label); });

// ---- Flash
// ---------------------------------------------------------------------------------------

struct SetFlashCase {
  LONG mode;
  ULONG flash;
  ULONG capabilities;
};

class SetFlash : public ControlsTest, public testing::WithParamInterface<SetFlashCase> {};

TEST_P(SetFlash, CodesTheModeIntoFlashAndCapabilities) {
  EXPECT_EQ(camera_->SetFlash(GetParam().mode), S_OK);
  ASSERT_EQ(recorder_->flashSets.size(), 1u);
  EXPECT_EQ(recorder_->flashSets[0].mode, GetParam().flash);
  EXPECT_EQ(recorder_->flashSets[0].caps, GetParam().capabilities);
}

INSTANTIATE_TEST_SUITE_P(Modes, SetFlash,
                         testing::Values(SetFlashCase{0, 0, 2}, SetFlashCase{1, 1, 2},
                                         SetFlashCase{2, 2, 1}, SetFlashCase{3, 2, 2},
                                         SetFlashCase{-1, 2, 2}));

struct GetFlashCase {
  const char* label;
  zul::platform::Flash reported;
  HRESULT driver;
  HRESULT result;
  LONG mode;  // the caller put 77 and 88 there
  LONG flags;
};

const GetFlashCase kGetFlashCases[] = {
    {"Off", {0, 2}, S_OK, S_OK, 0, 2},
    {"Auto", {2, 1}, S_OK, S_OK, 2, 1},
    {"UnknownFlashKeepsTheMode", {5, 1}, S_OK, S_OK, 77, 1},
    {"DriverFailureTouchesNothing", {1, 2}, E_ACCESSDENIED, E_ACCESSDENIED, 77, 88},
    {"NoFlash", {1, 2}, E_PROP_ID_UNSUPPORTED, HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND), 77, 88},
};

class GetFlash : public ControlsTest, public testing::WithParamInterface<GetFlashCase> {};

TEST_P(GetFlash, StoresOnlyKnownModesAndTheCapabilities) {
  recorder_->flashReported = GetParam().reported;
  recorder_->flashResult = GetParam().driver;
  LONG mode = 77, flags = 88;
  EXPECT_EQ(camera_->GetFlash(&mode, &flags), GetParam().result);
  EXPECT_EQ(mode, GetParam().mode);
  EXPECT_EQ(flags, GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(Reports, GetFlash, testing::ValuesIn(kGetFlashCases),
                         [](const auto& p) { return std::string(p.param.label); });

// ---- Traces
// --------------------------------------------------------------------------------------

struct Seen {
  USHORT id;
  std::string function;
  std::u16string message;
  LONG value;
  bool operator==(const Seen&) const = default;
  friend void PrintTo(const Seen& s, std::ostream* out) {
    *out << s.id << " " << s.function << " " << zul::test::toUtf8(s.message) << " " << s.value;
  }
};

std::vector<Seen> seen(const std::vector<TraceEvent>& events) {
  std::vector<Seen> out;
  for (const TraceEvent& e : events) {
    EXPECT_TRUE(e.wellFormed) << e;
    EXPECT_EQ(e.sourceFile, "libzulcamerads");
    out.push_back({e.id, e.function, e.message, e.intValue});
  }
  return out;
}

TEST_F(ControlsTest, PrivacyAndExposureTraceTheirValuesAlsoWhenTheReadFails) {
  TraceRecorder trace;
  ASSERT_EQ(trace.startStatus(), ERROR_SUCCESS);
  EXPECT_EQ(camera_->SetPrivacy(1), S_OK);
  LONG value = 0, flags = 0;
  EXPECT_EQ(camera_->GetExposure(&value, &flags), S_OK);
  recorder_->result = E_ACCESSDENIED;
  value = 9;
  flags = 8;
  EXPECT_EQ(camera_->GetPrivacy(&value, &flags), E_ACCESSDENIED);
  EXPECT_EQ(camera_->SetBrightness(5), E_ACCESSDENIED);  // traces nothing
  trace.stop();
  const LONG denied = E_ACCESSDENIED;
  EXPECT_THAT(seen(trace.events()),
              testing::ElementsAre(Seen{115, "CameraDs::SetPrivacy", u"NewValue", 1},
                                   Seen{115, "CameraDs::GetExposure", u"Value",
                                        100 + static_cast<LONG>(ControlId::Exposure)},
                                   Seen{117, "CameraDs::GetExposure", u"Flags", 1},
                                   Seen{117, "CameraDs::GetExposure", u"Status", 0},
                                   Seen{115, "CameraDs::GetPrivacy", u"Value", 9},
                                   Seen{117, "CameraDs::GetPrivacy", u"Flags", 8},
                                   Seen{117, "CameraDs::GetPrivacy", u"Status", denied}));
}

TEST_F(ControlsTest, AnUnboundObjectTracesNothing) {
  ComPtr<ICameraDs> unbound = create();
  TraceRecorder trace;
  LONG value = 0, flags = 0;
  EXPECT_EQ(unbound->SetPrivacy(1), kNotInitialized);
  EXPECT_EQ(unbound->GetPrivacy(&value, &flags), kNotInitialized);
  EXPECT_EQ(unbound->GetExposure(&value, &flags), kNotInitialized);
  EXPECT_EQ(unbound->LaunchPropertiesFrame(), kNotInitialized);
  trace.stop();
  EXPECT_EQ(trace.size(), 0u);
  EXPECT_TRUE(recorder_->calls.empty());
}

TEST_F(ControlsTest, ConstructionAndFinalReleaseAreTraced) {
  TraceRecorder trace;
  ComPtr<ICameraDs> other = create();
  other->AddRef();
  EXPECT_EQ(other->Release(), 1u);
  other = nullptr;
  trace.stop();
  EXPECT_THAT(
      seen(trace.events()),
      testing::ElementsAre(Seen{103, "CameraDs::CameraDs", u"Constructed [this] CameraDs", 0},
                           Seen{103, "CameraDs::Release", u"Deleted [this] CameraDs", 0}));
}

}  // namespace
