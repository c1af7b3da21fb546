// VideoBufferLock through CreateBufferLockInstance: flat and 2-D modes, the lock bookkeeping, the
// final release, and the refusal of a bottom-up top row outside the buffer.
#include <atomic>
#include <cstdio>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "support/live_object_check.h"
#include "support/service_deviations.h"

namespace {

using BufferLockTest = zul::test::LiveObjectTest;

// A media buffer that forwards to a real one and records what it is asked, so a test sees which
// lock calls VideoBufferLock makes. Offers IMF2DBuffer only when `twoD` (and the real buffer has
// it).
class RecordingBuffer final : public IMFMediaBuffer, public IMF2DBuffer {
 public:
  RecordingBuffer(IMFMediaBuffer* real, bool twoD) : real_(real), twoD_(twoD) {
    if (twoD_) real_.as(&real2D_);
  }

  std::atomic<int> queries{0}, locks{0}, unlocks{0}, locks2D{0}, unlocks2D{0};
  HRESULT lockResult = S_OK;  // a failure here makes Lock and Lock2D fail with it

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMFMediaBuffer))
      *ppv = static_cast<IMFMediaBuffer*>(this);
    else if (IsEqualGUID(riid, IID_IMF2DBuffer) && real2D_)
      *ppv = static_cast<IMF2DBuffer*>(this);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = --refs_;
    if (count == 0) delete this;
    return count;
  }

  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
    ++locks;
    if (FAILED(lockResult)) return lockResult;
    return real_->Lock(data, maxLength, currentLength);
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    ++unlocks;
    return real_->Unlock();
  }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    return real_->GetCurrentLength(length);
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
    return real_->SetCurrentLength(length);
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
    return real_->GetMaxLength(length);
  }

  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override {
    ++locks2D;
    if (FAILED(lockResult)) return lockResult;
    return real2D_->Lock2D(scanline0, pitch);
  }
  HRESULT STDMETHODCALLTYPE Unlock2D() override {
    ++unlocks2D;
    return real2D_->Unlock2D();
  }
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override {
    return real2D_->GetScanline0AndPitch(scanline0, pitch);
  }
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override {
    return real2D_->IsContiguousFormat(contiguous);
  }
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override {
    return real2D_->GetContiguousLength(length);
  }
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* dest, DWORD size) override {
    return real2D_->ContiguousCopyTo(dest, size);
  }
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* src, DWORD size) override {
    return real2D_->ContiguousCopyFrom(src, size);
  }

  ULONG refs() const { return refs_; }

 private:
  ~RecordingBuffer() = default;

  ComPtr<IMFMediaBuffer> real_;
  ComPtr<IMF2DBuffer> real2D_;
  bool twoD_;
  std::atomic<ULONG> refs_{1};
};

ComPtr<IMFMediaBuffer> flatBuffer(DWORD size) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateMemoryBuffer(size, buffer.put()), S_OK);
  return buffer;
}

ComPtr<IMFMediaBuffer> rgb32Buffer(DWORD width, DWORD height, BOOL bottomUp) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreate2DMediaBuffer(width, height, MFVideoFormat_RGB32.Data1, bottomUp, buffer.put()),
            S_OK);
  return buffer;
}

// The start of a flat buffer's memory (its address does not move).
BYTE* memoryOf(IMFMediaBuffer* buffer) {
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  buffer->Unlock();
  return data;
}

ComPtr<IBufferLock> lockOver(IMFMediaBuffer* buffer) {
  ComPtr<IBufferLock> lock;
  EXPECT_EQ(CreateBufferLockInstance(buffer, lock.put()), S_OK);
  return lock;
}

struct FlatCase {
  LONG defaultStride;
  DWORD height;
  DWORD bufferSize;
  SIZE_T expectedOffset;  // of the top row from the start of the memory
};

TEST_F(BufferLockTest, FlatModeFindsTheTopRowFromTheDefaultStride) {
  const FlatCase cases[] = {
      {2560, 720, 2560 * 720, 0},
      {-1920, 480, 1920 * 480, 919680},  // bottom-up: the top row is the last in memory
      {-1920, 1, 1920, 0},
  };
  for (const FlatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "stride " << c.defaultStride << " height " << c.height);
    auto buffer = flatBuffer(c.bufferSize);
    BYTE* const memory = memoryOf(buffer.get());
    auto lock = lockOver(buffer.get());
    BYTE* top = nullptr;
    LONG stride = 0;
    ASSERT_EQ(lock->Lock(c.defaultStride, c.height, &top, &stride), S_OK);
    EXPECT_EQ(top, memory + c.expectedOffset);
    EXPECT_EQ(stride, c.defaultStride);
    lock->Unlock();
  }
}

TEST_F(BufferLockTest, TwoDimensionalModeReturnsLock2DValuesWhateverTheDefaultStride) {
  auto buffer = rgb32Buffer(640, 480, /*bottomUp=*/TRUE);
  ComPtr<IMF2DBuffer> buffer2D;
  ASSERT_EQ(buffer.as(&buffer2D), S_OK);
  auto lock = lockOver(buffer.get());
  const struct {
    LONG defaultStride;
    DWORD height;
  } arguments[] = {{2560, 720}, {-1920, 0}, {0, 0}, {-7, 99999}};
  for (const auto& a : arguments) {
    BYTE* top = nullptr;
    LONG stride = 0;
    ASSERT_EQ(lock->Lock(a.defaultStride, a.height, &top, &stride), S_OK);
    // The lock held is the buffer's Lock2D, with exactly these values.
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(buffer2D->GetScanline0AndPitch(&scanline0, &pitch), S_OK);
    EXPECT_EQ(top, scanline0);
    EXPECT_EQ(stride, pitch);
    EXPECT_EQ(stride, -2560);
    lock->Unlock();
    if (const char* why = zul::test::serviceDeviation("GetScanline0AndPitch unlocked")) {
      std::printf("not checked: %s\n", why);
    } else {
      EXPECT_EQ(buffer2D->GetScanline0AndPitch(&scanline0, &pitch),
                HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION));
    }
  }
}

// Flat and 2-D: which unlock call the object makes, and when it makes none.
struct ModeCase {
  const char* name;
  bool twoD;
};

class BufferLockModeTest : public zul::test::LiveObjectTest,
                           public testing::WithParamInterface<ModeCase> {
 protected:
  void SetUp() override {
    LiveObjectTest::SetUp();
    ComPtr<IMFMediaBuffer> real =
        GetParam().twoD ? rgb32Buffer(64, 4, FALSE) : flatBuffer(64 * 4 * 4);
    fake_ = ComPtr<RecordingBuffer>::attach(new RecordingBuffer(real.get(), GetParam().twoD));
  }
  void TearDown() override {
    fake_.reset();
    LiveObjectTest::TearDown();
  }
  int lockCalls() const { return GetParam().twoD ? fake_->locks2D.load() : fake_->locks.load(); }
  int unlockCalls() const {
    return GetParam().twoD ? fake_->unlocks2D.load() : fake_->unlocks.load();
  }
  // The calls of the other mode never happen.
  void expectNoCallsOfTheOtherMode() const {
    if (GetParam().twoD) {
      EXPECT_EQ(fake_->locks.load() + fake_->unlocks.load(), 0);
    } else {
      EXPECT_EQ(fake_->locks2D.load() + fake_->unlocks2D.load(), 0);
    }
  }

  ComPtr<RecordingBuffer> fake_;
};

TEST_P(BufferLockModeTest, FinalReleaseUnlocksAHeldLockThroughTheSameInterface) {
  IBufferLock* lock = nullptr;
  ASSERT_EQ(CreateBufferLockInstance(fake_.get(), &lock), S_OK);
  EXPECT_EQ(fake_->refs(), 2u + (GetParam().twoD ? 1u : 0u));  // buffer and its 2-D interface
  BYTE* top = nullptr;
  LONG stride = 0;
  ASSERT_EQ(lock->Lock(256, 4, &top, &stride), S_OK);
  EXPECT_EQ(lockCalls(), 1);
  EXPECT_EQ(unlockCalls(), 0);
  EXPECT_EQ(lock->Release(), 0u);
  EXPECT_EQ(unlockCalls(), 1);
  EXPECT_EQ(fake_->refs(), 1u);  // every reference the object took is given back
  expectNoCallsOfTheOtherMode();
}

TEST_P(BufferLockModeTest, UnlockCallsNothingUnlessALockIsHeld) {
  auto lock = lockOver(fake_.get());
  lock->Unlock();  // never locked
  EXPECT_EQ(unlockCalls(), 0);
  BYTE* top = nullptr;
  LONG stride = 0;
  ASSERT_EQ(lock->Lock(256, 4, &top, &stride), S_OK);
  lock->Unlock();
  lock->Unlock();  // second Unlock
  EXPECT_EQ(unlockCalls(), 1);
  lock.reset();  // final release while unlocked
  EXPECT_EQ(unlockCalls(), 1);
  expectNoCallsOfTheOtherMode();
}

TEST_P(BufferLockModeTest, SecondLockWhileLockedIsRefusedAndTheHeldLockKept) {
  auto lock = lockOver(fake_.get());
  BYTE* top = nullptr;
  LONG stride = 0;
  ASSERT_EQ(lock->Lock(256, 4, &top, &stride), S_OK);
  BYTE* const firstTop = top;
  EXPECT_EQ(lock->Lock(256, 4, &top, &stride), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  EXPECT_EQ(top, firstTop);
  EXPECT_EQ(lockCalls(), 1);
  lock->Unlock();
  EXPECT_EQ(unlockCalls(), 1);
  // Unlocked again, it locks again.
  ASSERT_EQ(lock->Lock(256, 4, &top, &stride), S_OK);
  lock.reset();
  EXPECT_EQ(lockCalls(), 2);
  EXPECT_EQ(unlockCalls(), 2);
}

TEST_P(BufferLockModeTest, FailedLockPassesTheHresultAndWritesNothing) {
  fake_->lockResult = MF_E_INVALIDREQUEST;
  auto lock = lockOver(fake_.get());
  BYTE sentinelByte = 0;
  BYTE* top = &sentinelByte;
  LONG stride = 12345;
  EXPECT_EQ(lock->Lock(-256, 4, &top, &stride), MF_E_INVALIDREQUEST);
  EXPECT_EQ(top, &sentinelByte);
  EXPECT_EQ(stride, 12345);
  lock->Unlock();
  lock.reset();
  EXPECT_EQ(unlockCalls(), 0);
}

TEST_P(BufferLockModeTest, NullOutPointersAreRefusedBeforeAnyLock) {
  auto lock = lockOver(fake_.get());
  BYTE* top = nullptr;
  LONG stride = 0;
  EXPECT_EQ(lock->Lock(256, 4, nullptr, &stride), E_POINTER);
  EXPECT_EQ(lock->Lock(256, 4, &top, nullptr), E_POINTER);
  EXPECT_EQ(lockCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, BufferLockModeTest,
                         testing::Values(ModeCase{"Flat", false}, ModeCase{"TwoD", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A bottom-up stride that the buffer cannot hold must not yield a top row outside it: the lock is
// refused with E_INVALIDARG and the buffer unlocked again.
TEST_F(BufferLockTest, FlatBottomUpRowsBeyondTheBufferAreRefused) {
  auto real = flatBuffer(1920 * 479);  // one row short of 480
  auto fake = ComPtr<RecordingBuffer>::attach(new RecordingBuffer(real.get(), false));
  auto lock = lockOver(fake.get());
  BYTE* top = nullptr;
  LONG stride = 0;
  EXPECT_EQ(lock->Lock(-1920, 480, &top, &stride), E_INVALIDARG);
  EXPECT_EQ(top, nullptr);
  EXPECT_EQ(stride, 0);
  EXPECT_EQ(fake->locks.load(), fake->unlocks.load());
  // A height of 0 with a negative stride is refused before the buffer is locked.
  EXPECT_EQ(lock->Lock(-1920, 0, &top, &stride), E_INVALIDARG);
  EXPECT_EQ(fake->locks.load(), 1);
  // The object is not left locked: rows that fit lock normally.
  ASSERT_EQ(lock->Lock(-1920, 479, &top, &stride), S_OK);
  EXPECT_EQ(top, memoryOf(real.get()) + 478 * 1920);
  lock.reset();
  EXPECT_EQ(fake->locks.load(), fake->unlocks.load());
}

// A huge bottom-up image over a small buffer: the offset would wrap in 32 bits; it is refused.
TEST_F(BufferLockTest, FlatBottomUpOffsetBeyondThirtyTwoBitsIsRefused) {
  auto real = flatBuffer(4096);
  auto buffer = ComPtr<RecordingBuffer>::attach(new RecordingBuffer(real.get(), false));
  auto lock = lockOver(buffer.get());
  BYTE* top = nullptr;
  LONG stride = 0;
  EXPECT_EQ(lock->Lock(-0x7FFFFFFF - 1, 3, &top, &stride), E_INVALIDARG);
  EXPECT_EQ(lock->Lock(-65536, 65537, &top, &stride), E_INVALIDARG);
  EXPECT_EQ(top, nullptr);
  // Each refused lock unlocked the buffer again.
  EXPECT_EQ(buffer->locks.load(), 2);
  EXPECT_EQ(buffer->unlocks.load(), 2);
}

TEST_F(BufferLockTest, FactoryRefusesNullArgumentsWithoutTouchingTheBuffer) {
  auto real = flatBuffer(16);
  auto fake = ComPtr<RecordingBuffer>::attach(new RecordingBuffer(real.get(), false));
  EXPECT_EQ(CreateBufferLockInstance(fake.get(), nullptr), E_POINTER);
  EXPECT_EQ(fake->queries.load(), 0);
  EXPECT_EQ(fake->refs(), 1u);
  IBufferLock* lock = reinterpret_cast<IBufferLock*>(0x1);
  EXPECT_EQ(CreateBufferLockInstance(nullptr, &lock), E_POINTER);
  EXPECT_EQ(lock, reinterpret_cast<IBufferLock*>(0x1));
}

}  // namespace
