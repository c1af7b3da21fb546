// Loading and unloading libzulcamera.so: the entry point registers and unregisters the trace
// provider, a session started before the load enables it, and a failed registration is harmless.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include "etw/etw_testing.h"
#include "faults/faults.h"
#include "library/base/enable_state_layout.h"
#include "support/live_object_check.h"
#include "support/trace_recorder.h"

namespace {

using zul::platform::providerRegistrationsForTesting;
using zul::test::EnableStateLayout;
using zul::test::kLibraryTraceProvider;
using zul::test::TraceRecorder;

// The built library, loaded by path as a host would load it.
class LibraryLoadTest : public zul::test::LiveObjectTest {
 protected:
  void TearDown() override {
    unload();
    zul::platform::setFaultPoints({});
    LiveObjectTest::TearDown();
  }
  void load() {
    library_ = dlopen(ZUL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    createWrapper_ =
        reinterpret_cast<decltype(createWrapper_)>(dlsym(library_, "CreateWebcamWrapperInstance"));
    ASSERT_NE(createWrapper_, nullptr);
  }
  void unload() {
    if (library_ != nullptr) {
      EXPECT_EQ(dlclose(library_), 0);
    }
    library_ = nullptr;
  }
  // Creates and releases an object whose construction and final release trace verbose events.
  void createAndReleaseAnObject() {
    IWebcamWrapper* wrapper = nullptr;
    ASSERT_EQ(createWrapper_(&wrapper), S_OK);
    EXPECT_EQ(wrapper->Release(), 0u);
  }

  void* library_ = nullptr;
  HRESULT (*createWrapper_)(IWebcamWrapper**) = nullptr;
};

TEST_F(LibraryLoadTest, LoadRegistersTheProviderAndUnloadUnregistersIt) {
  ASSERT_TRUE(providerRegistrationsForTesting(kLibraryTraceProvider).empty());
  load();
  const auto registrations = providerRegistrationsForTesting(kLibraryTraceProvider);
  ASSERT_EQ(registrations.size(), 1u);
  const auto* state = static_cast<const EnableStateLayout*>(registrations[0].context);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->enableMask[0], 0u);
  EXPECT_EQ(state->enableBitCount, 3);

  // With nobody listening the library calls no writer at all.
  const ULONG writes = zul::platform::eventWriteCallsForTesting();
  createAndReleaseAnObject();
  EXPECT_EQ(zul::platform::eventWriteCallsForTesting(), writes);

  const ULONG unregisters = zul::platform::eventUnregisterCallsForTesting();
  unload();
  EXPECT_TRUE(providerRegistrationsForTesting(kLibraryTraceProvider).empty());
  EXPECT_EQ(zul::platform::eventUnregisterCallsForTesting(), unregisters + 1);
}

TEST_F(LibraryLoadTest, SessionStartedBeforeTheLoadEnablesTheProvider) {
  TraceRecorder recorder;
  ASSERT_EQ(recorder.startStatus(), ERROR_SUCCESS);
  load();
  const auto registrations = providerRegistrationsForTesting(kLibraryTraceProvider);
  ASSERT_EQ(registrations.size(), 1u);
  const auto* state = static_cast<const EnableStateLayout*>(registrations[0].context);
  EXPECT_EQ(state->enableMask[0], 0x6u);
  EXPECT_EQ(state->level, TRACE_LEVEL_VERBOSE);
  EXPECT_EQ(state->matchAnyKeyword, 0x2u);

  createAndReleaseAnObject();
  const auto constructed = recorder.eventsOf("CWebcamWrapper::CWebcamWrapper");
  ASSERT_EQ(constructed.size(), 1u);
  EXPECT_EQ(constructed[0].id, zul::test::kTraceMessageId);
  EXPECT_EQ(constructed[0].sourceFile, "libzulwebcamwrap");
  EXPECT_EQ(recorder.eventsOf("CWebcamWrapper::Release").size(), 1u);

  recorder.stop();
  EXPECT_EQ(state->enableMask[0], 0u);
}

TEST_F(LibraryLoadTest, FailedRegistrationStillLoadsAndUnloadLeavesTheProviderAlone) {
  zul::platform::FaultPoint fault;
  fault.call = "EventRegister";
  fault.hr = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  zul::platform::setFaultPoints({fault});
  load();
  EXPECT_TRUE(providerRegistrationsForTesting(kLibraryTraceProvider).empty());

  TraceRecorder recorder;
  const ULONG writes = zul::platform::eventWriteCallsForTesting();
  createAndReleaseAnObject();
  EXPECT_EQ(zul::platform::eventWriteCallsForTesting(), writes);
  EXPECT_EQ(recorder.size(), 0u);

  const ULONG unregisters = zul::platform::eventUnregisterCallsForTesting();
  unload();
  EXPECT_EQ(zul::platform::eventUnregisterCallsForTesting(), unregisters);
}

}  // namespace
