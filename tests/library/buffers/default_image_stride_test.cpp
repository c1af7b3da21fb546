// GetDefaultImageStride through the export: a stored stride wins, a computed one is stored, and
// a missing attribute's failure comes back with the caller's variable untouched.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "support/live_object_check.h"
#include "support/service_deviations.h"

namespace {

using DefaultImageStrideTest = zul::test::LiveObjectTest;

constexpr LONG kUntouched = 0x5A5A5A5A;

UINT64 frameSize(UINT32 width, UINT32 height) { return (UINT64{width} << 32) | height; }

ComPtr<IMFMediaType> videoType(const GUID* subtype, const UINT32* width) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (subtype) type->SetGUID(MF_MT_SUBTYPE, *subtype);
  if (width) type->SetUINT64(MF_MT_FRAME_SIZE, frameSize(*width, 480));
  return type;
}

UINT32 itemCount(IMFMediaType* type) {
  UINT32 count = 0;
  EXPECT_EQ(type->GetCount(&count), S_OK);
  return count;
}

TEST_F(DefaultImageStrideTest, StoredStrideIsReturnedAsSignedWithoutComputing) {
  const struct {
    UINT32 stored;
    LONG expected;
  } cases[] = {{0xFFFFF880u, -1920}, {0, 0}, {2560, 2560}};
  for (const auto& c : cases) {
    // MJPG has no stride of its own: a result can only come from the attribute.
    const UINT32 width = 640;
    auto type = videoType(&MFVideoFormat_MJPG, &width);
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, c.stored);
    const UINT32 before = itemCount(type.get());
    LONG stride = kUntouched;
    EXPECT_EQ(GetDefaultImageStride(type.get(), &stride), S_OK);
    EXPECT_EQ(stride, c.expected);
    UINT32 after = 0;
    EXPECT_EQ(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &after), S_OK);
    EXPECT_EQ(after, c.stored);
    EXPECT_EQ(itemCount(type.get()), before);
  }
}

TEST_F(DefaultImageStrideTest, ComputedStrideIsStoredAndReadBackWithoutRecomputing) {
  const struct {
    const char* name;
    GUID subtype;
    UINT32 width;
    LONG expected;
  } cases[] = {
      // RGB: bottom-up by default, a negative stride.
      {"RGB32", MFVideoFormat_RGB32, 640, -2560},   {"ARGB32", MFVideoFormat_ARGB32, 640, -2560},
      {"RGB24", MFVideoFormat_RGB24, 640, -1920},   {"RGB24 odd", MFVideoFormat_RGB24, 641, -1924},
      {"RGB565", MFVideoFormat_RGB565, 640, -1280}, {"RGB555", MFVideoFormat_RGB555, 642, -1284},
      {"RGB8", MFVideoFormat_RGB8, 641, -644},      {"YUY2", MFVideoFormat_YUY2, 640, 1280},
      {"YUY2 odd", MFVideoFormat_YUY2, 641, 1284},  {"UYVY", MFVideoFormat_UYVY, 640, 1280},
      {"AYUV", MFVideoFormat_AYUV, 640, 2560},      {"NV12", MFVideoFormat_NV12, 640, 640},
      {"I420", MFVideoFormat_I420, 640, 640},       {"YV12", MFVideoFormat_YV12, 640, 640},
      {"P010", MFVideoFormat_P010, 640, 1280},      {"v210", MFVideoFormat_v210, 640, 1792},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (const char* why = zul::test::serviceDeviation(("stride " + std::string(c.name)).c_str())) {
      std::printf("%s not checked: %s\n", c.name, why);
      continue;
    }
    auto type = videoType(&c.subtype, &c.width);
    LONG stride = kUntouched;
    ASSERT_EQ(GetDefaultImageStride(type.get(), &stride), S_OK);
    EXPECT_EQ(stride, c.expected);
    UINT32 stored = 0;
    ASSERT_EQ(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stored), S_OK);
    EXPECT_EQ(static_cast<LONG>(stored), c.expected);
    // With the width changed, a second call still answers from the attribute.
    type->SetUINT64(MF_MT_FRAME_SIZE, frameSize(c.width * 3, 480));
    stride = kUntouched;
    ASSERT_EQ(GetDefaultImageStride(type.get(), &stride), S_OK);
    EXPECT_EQ(stride, c.expected);
  }
}

TEST_F(DefaultImageStrideTest, FailuresLeaveTheStrideAndTheTypeUntouched) {
  const UINT32 width = 640;
  const struct {
    const char* name;
    ComPtr<IMFMediaType> type;
    HRESULT expected;
  } cases[] = {
      {"no subtype", videoType(nullptr, &width), MF_E_ATTRIBUTENOTFOUND},
      {"no frame size", videoType(&MFVideoFormat_RGB32, nullptr), MF_E_ATTRIBUTENOTFOUND},
      {"compressed MJPG", videoType(&MFVideoFormat_MJPG, &width), MF_E_INVALIDMEDIATYPE},
      {"compressed H264", videoType(&MFVideoFormat_H264, &width), MF_E_INVALIDMEDIATYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UINT32 before = itemCount(c.type.get());
    LONG stride = kUntouched;
    EXPECT_EQ(GetDefaultImageStride(c.type.get(), &stride), c.expected);
    EXPECT_EQ(stride, kUntouched);
    EXPECT_EQ(itemCount(c.type.get()), before);
  }
  // A frame size of the wrong type is the getter's type error.
  auto type = videoType(&MFVideoFormat_RGB32, nullptr);
  type->SetUINT32(MF_MT_FRAME_SIZE, 640);
  LONG stride = kUntouched;
  EXPECT_EQ(GetDefaultImageStride(type.get(), &stride), MF_E_INVALIDTYPE);
  EXPECT_EQ(stride, kUntouched);
}

TEST_F(DefaultImageStrideTest, NullArgumentsAreRefused) {
  const UINT32 width = 640;
  auto type = videoType(&MFVideoFormat_RGB32, &width);
  LONG stride = kUntouched;
  EXPECT_EQ(GetDefaultImageStride(nullptr, &stride), E_POINTER);
  EXPECT_EQ(stride, kUntouched);
  EXPECT_EQ(GetDefaultImageStride(type.get(), nullptr), E_POINTER);
  UINT32 stored = 0;
  EXPECT_EQ(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stored), MF_E_ATTRIBUTENOTFOUND);
}

// The whole host road over both buffer kinds: stride from the type, lock, rows, unlock.
TEST_F(DefaultImageStrideTest, StrideFromTheTypeLocksABottomUpFlatFrame) {
  const UINT32 width = 640;
  auto type = videoType(&MFVideoFormat_RGB32, &width);
  type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-2560));
  LONG defaultStride = 0;
  ASSERT_EQ(GetDefaultImageStride(type.get(), &defaultStride), S_OK);
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(2560 * 480, buffer.put()), S_OK);
  ComPtr<IBufferLock> lock;
  ASSERT_EQ(CreateBufferLockInstance(buffer.get(), lock.put()), S_OK);
  BYTE* top = nullptr;
  LONG stride = 0;
  ASSERT_EQ(lock->Lock(defaultStride, 480, &top, &stride), S_OK);
  // Write the top row, then the bottom row through the returned stride.
  top[0] = 0x11;
  top[479 * stride] = 0x22;
  lock->Unlock();
  BYTE* memory = nullptr;
  ASSERT_EQ(buffer->Lock(&memory, nullptr, nullptr), S_OK);
  EXPECT_EQ(memory[479 * 2560], 0x11);
  EXPECT_EQ(memory[0], 0x22);
  buffer->Unlock();
}

}  // namespace
