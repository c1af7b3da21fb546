// QueryInterface, AddRef/Release and the factories' null out-pointer, for every class a factory
// hands out. A class joins with one row in kClasses.
#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "support/live_object_check.h"

namespace {

// Calls the class's factory with `out` (which may be null) and returns its HRESULT.
using Factory = HRESULT (*)(void** out);

struct ClassRow {
  const char* name;
  Factory create;
  const IID* ownIid;
};

HRESULT createBufferLock(void** out) {
  ComPtr<IMFMediaBuffer> buffer;
  if (const HRESULT hr = MFCreateMemoryBuffer(64, buffer.put()); FAILED(hr)) return hr;
  return CreateBufferLockInstance(buffer.get(), reinterpret_cast<IBufferLock**>(out));
}

const ClassRow kClasses[] = {
    {"VideoBufferLock", createBufferLock, &IID_IBufferLock},
    {"CameraDs",
     [](void** out) { return CreateCameraDsInstance(reinterpret_cast<ICameraDs**>(out)); },
     &IID_ICameraDs},
    {"CameraMf",
     [](void** out) { return CreateCameraMfInstance(reinterpret_cast<ICameraMf**>(out)); },
     &IID_ICameraMf},
    {"CWebcamWrapper",
     [](void** out) {
       return CreateWebcamWrapperInstance(reinterpret_cast<IWebcamWrapper**>(out));
     },
     &IID_IWebcamWrapper},
};

// Interfaces no class of the library answers besides its own: the other classes' IIDs and the
// platform interfaces the objects work with.
const IID* const kForeignIids[] = {&IID_IBufferLock,    &IID_ICameraDs,      &IID_ICameraMf,
                                   &IID_IWebcamWrapper, &IID_IMFMediaBuffer, &IID_IMF2DBuffer,
                                   &IID_IMFAttributes};

class ObjectModelTest : public zul::test::LiveObjectTest,
                        public testing::WithParamInterface<ClassRow> {
 protected:
  // A new object, count 1.
  IUnknown* create() {
    void* object = nullptr;
    EXPECT_EQ(GetParam().create(&object), S_OK);
    EXPECT_NE(object, nullptr);
    return static_cast<IUnknown*>(object);
  }
};

TEST_P(ObjectModelTest, UnknownAndOwnIidGiveTheSamePointerAndOneReferenceEach) {
  IUnknown* object = create();
  for (const IID* iid : {&IID_IUnknown, GetParam().ownIid}) {
    void* answer = nullptr;
    ASSERT_EQ(object->QueryInterface(*iid, &answer), S_OK);
    EXPECT_EQ(answer, object);
  }
  // 1 + two queries: the next AddRef says 4; then four Releases bring it to 0.
  EXPECT_EQ(object->AddRef(), 4u);
  EXPECT_EQ(object->Release(), 3u);
  EXPECT_EQ(object->Release(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
}

TEST_P(ObjectModelTest, OtherIidsAreRefusedWithNullAndNoReference) {
  IUnknown* object = create();
  for (const IID* iid : kForeignIids) {
    if (IsEqualGUID(*iid, *GetParam().ownIid)) continue;
    void* answer = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(*iid, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
  }
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(object->AddRef(), 2u);  // no query above kept a reference
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
}

TEST_P(ObjectModelTest, FreshObjectIsDestroyedByItsFirstRelease) {
  IUnknown* object = create();
  EXPECT_EQ(object->Release(), 0u);
}

// The fixture checks that nothing was left alive (on Linux, by the platform's count).
TEST_P(ObjectModelTest, NullOutPointerIsRefusedAndNothingIsCreated) {
  EXPECT_EQ(GetParam().create(nullptr), E_POINTER);
}

INSTANTIATE_TEST_SUITE_P(Classes, ObjectModelTest, testing::ValuesIn(kClasses),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
