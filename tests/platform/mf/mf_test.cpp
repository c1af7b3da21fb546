// Media framework basics: attribute store semantics, media types, flat and 2-D buffers, samples,
// start-up counting, strides and image sizes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>

#include "mf/attribute_store.h"
#include "mf/media_buffer.h"
#include "support/live_object_check.h"

namespace {

using MfTest = zul::test::LiveObjectTest;

constexpr GUID kKey = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kOtherKey = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

ComPtr<IMFAttributes> attributes() {
  ComPtr<IMFAttributes> store;
  EXPECT_EQ(MFCreateAttributes(store.put(), 4), S_OK);
  return store;
}

// Each typed getter against a store holding kKey as a UINT32: the wrong types are
// MF_E_INVALIDTYPE, a missing key MF_E_ATTRIBUTENOTFOUND.
TEST_F(MfTest, TypedGettersReportMissingKeysAndWrongTypes) {
  auto store = attributes();
  ASSERT_EQ(store->SetUINT32(kKey, 7), S_OK);
  UINT32 u32 = 0;
  UINT64 u64 = 0;
  double real = 0;
  GUID guid{};
  UINT32 length = 0;
  WCHAR text[8];
  LPWSTR allocated = nullptr;
  UINT8 bytes[4];
  UINT8* blob = nullptr;
  void* unknown = nullptr;
  const struct {
    const char* name;
    std::function<HRESULT(REFGUID)> get;
  } getters[] = {
      {"GetUINT64", [&](REFGUID k) { return store->GetUINT64(k, &u64); }},
      {"GetDouble", [&](REFGUID k) { return store->GetDouble(k, &real); }},
      {"GetGUID", [&](REFGUID k) { return store->GetGUID(k, &guid); }},
      {"GetStringLength", [&](REFGUID k) { return store->GetStringLength(k, &length); }},
      {"GetString", [&](REFGUID k) { return store->GetString(k, text, 8, &length); }},
      {"GetAllocatedString",
       [&](REFGUID k) { return store->GetAllocatedString(k, &allocated, &length); }},
      {"GetBlobSize", [&](REFGUID k) { return store->GetBlobSize(k, &length); }},
      {"GetBlob", [&](REFGUID k) { return store->GetBlob(k, bytes, 4, &length); }},
      {"GetAllocatedBlob", [&](REFGUID k) { return store->GetAllocatedBlob(k, &blob, &length); }},
      {"GetUnknown", [&](REFGUID k) { return store->GetUnknown(k, IID_IUnknown, &unknown); }},
  };
  for (const auto& g : getters) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(g.get(kKey), MF_E_INVALIDTYPE);
    EXPECT_EQ(g.get(kOtherKey), MF_E_ATTRIBUTENOTFOUND);
  }
  EXPECT_EQ(store->GetUINT32(kOtherKey, &u32), MF_E_ATTRIBUTENOTFOUND);
  ASSERT_EQ(store->GetUINT32(kKey, &u32), S_OK);
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(allocated, nullptr);
  EXPECT_EQ(blob, nullptr);
}

TEST_F(MfTest, StringsAndBlobsCopyOutWithTheirSizes) {
  auto store = attributes();
  ASSERT_EQ(store->SetString(kKey, u"caméra"), S_OK);
  UINT32 length = 0;
  ASSERT_EQ(store->GetStringLength(kKey, &length), S_OK);
  EXPECT_EQ(length, 6u);
  WCHAR small[6] = {u'x'};
  EXPECT_EQ(store->GetString(kKey, small, 6, &length),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[0], u'x');  // nothing written
  WCHAR exact[7];
  ASSERT_EQ(store->GetString(kKey, exact, 7, nullptr), S_OK);
  EXPECT_EQ(std::u16string(exact), u"caméra");
  LPWSTR copy = nullptr;
  const ULONG live = PlatformLiveObjects();
  ASSERT_EQ(store->GetAllocatedString(kKey, &copy, &length), S_OK);
  EXPECT_EQ(PlatformLiveObjects(), live + 1);  // task memory
  EXPECT_EQ(std::u16string(copy), u"caméra");
  EXPECT_EQ(length, 6u);
  CoTaskMemFree(copy);
  EXPECT_EQ(store->GetAllocatedString(kKey, &copy, nullptr), E_POINTER);

  const UINT8 data[] = {1, 2, 3};
  ASSERT_EQ(store->SetBlob(kOtherKey, data, 3), S_OK);
  UINT8 two[2];
  EXPECT_EQ(store->GetBlob(kOtherKey, two, 2, &length),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  UINT8* blob = nullptr;
  ASSERT_EQ(store->GetAllocatedBlob(kOtherKey, &blob, &length), S_OK);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(blob, data, 3), 0);
  CoTaskMemFree(blob);
}

// An object whose last release fills the store that held it with new items (which moves the
// store's items), as an object with a back reference might.
class StoreFiller final : public IUnknown {
 public:
  explicit StoreFiller(IMFAttributes* store) : store_(store) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (--refs_ == 0) {
      for (UINT32 i = 0; i < 64; ++i) {
        GUID key = kKey;
        key.Data2 = static_cast<USHORT>(i + 1);
        store_->SetUINT32(key, i);
      }
    }
    return refs_;
  }
  ULONG refs() const { return refs_; }

 private:
  IMFAttributes* store_;
  ULONG refs_ = 0;
};

// A COM object replaced by a number is released once, after the store is done with the item, so
// a release that writes to the store finds it whole.
TEST_F(MfTest, AReplacedObjectIsReleasedAfterTheStoreIsDone) {
  auto store = attributes();
  StoreFiller filler(store.get());
  ASSERT_EQ(store->SetUnknown(kKey, &filler), S_OK);
  EXPECT_EQ(filler.refs(), 1u);
  ASSERT_EQ(store->SetUINT64(kKey, 9), S_OK);
  EXPECT_EQ(filler.refs(), 0u);
  UINT64 value = 0;
  EXPECT_EQ(store->GetUINT64(kKey, &value), S_OK);
  EXPECT_EQ(value, 9u);
  UINT32 count = 0;
  EXPECT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 65u);
}

// The batched setter a reader fills its samples with gives what the setters one by one give,
// past its batch of four, and releases what it replaces after the lock.
class StoreObject final : public zul::platform::Attributes<IMFAttributes> {
 public:
  using Attributes::store;
};

TEST_F(MfTest, BatchedScalarsAreTheSettersOneByOne) {
  auto object = ComPtr<StoreObject>::attach(new StoreObject);
  zul::platform::AttributeStore& store = object->store();
  StoreFiller filler(object.get());
  ASSERT_EQ(store.SetString(MF_MT_SUBTYPE, u"text"), S_OK);
  ASSERT_EQ(store.SetUnknown(kKey, &filler), S_OK);
  using Scalar = zul::platform::AttributeStore::Scalar;
  const Scalar values[] = {
      {MF_MT_SUBTYPE, MF_ATTRIBUTE_UINT32, 0x1'0000'0005},  // a UINT32 keeps its low half
      {MF_MT_MAJOR_TYPE, MF_ATTRIBUTE_UINT64, 0x1'0000'0006},
      {MF_MT_FRAME_SIZE, MF_ATTRIBUTE_UINT32, 7},
      {MF_MT_FRAME_RATE, MF_ATTRIBUTE_UINT64, 8},
      {kKey, MF_ATTRIBUTE_UINT64, 9},  // the second batch
  };
  store.setScalars(values, 5);
  EXPECT_EQ(filler.refs(), 0u);
  UINT32 count = 0;
  ASSERT_EQ(store.GetCount(&count), S_OK);
  ASSERT_EQ(count, 5u + 64u) << "the replaced object's release found the store whole";
  const GUID order[] = {MF_MT_SUBTYPE, kKey, MF_MT_MAJOR_TYPE, MF_MT_FRAME_SIZE, MF_MT_FRAME_RATE};
  const ULONGLONG expected[] = {5, 9, 0x1'0000'0006, 7, 8};
  for (UINT32 i = 0; i < 5; ++i) {
    GUID key{};
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(store.GetItemByIndex(i, &key, &value), S_OK);
    EXPECT_TRUE(IsEqualGUID(key, order[i])) << i;
    EXPECT_EQ(value.vt == VT_UI4 ? value.ulVal : value.uhVal, expected[i]) << i;
    PropVariantClear(&value);
  }
}

TEST_F(MfTest, ItemsKeepInsertionOrderAndReplacingKeepsThePlace) {
  auto store = attributes();
  const GUID keys[] = {MF_MT_SUBTYPE, MF_MT_MAJOR_TYPE, MF_MT_FRAME_SIZE};
  for (const GUID& k : keys) store->SetUINT32(k, 1);
  store->SetUINT64(MF_MT_MAJOR_TYPE, 2);  // replaced, type changed, same place
  UINT32 count = 0;
  ASSERT_EQ(store->GetCount(&count), S_OK);
  ASSERT_EQ(count, 3u);
  for (UINT32 i = 0; i < count; ++i) {
    GUID key{};
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(store->GetItemByIndex(i, &key, &value), S_OK);
    EXPECT_TRUE(IsEqualGUID(key, keys[i])) << i;
    EXPECT_EQ(value.vt, i == 1 ? VT_UI8 : VT_UI4);
    PropVariantClear(&value);
  }
  GUID key{};
  EXPECT_EQ(store->GetItemByIndex(3, &key, nullptr), E_INVALIDARG);
  EXPECT_EQ(store->DeleteItem(kKey), S_OK);  // absent: still S_OK
  EXPECT_EQ(store->DeleteItem(MF_MT_SUBTYPE), S_OK);
  ASSERT_EQ(store->GetItemByIndex(0, &key, nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(key, MF_MT_MAJOR_TYPE));

  // A string replaced by a number is gone: the item is the number alone.
  ASSERT_EQ(store->SetString(kKey, u"text"), S_OK);
  ASSERT_EQ(store->SetUINT32(kKey, 7), S_OK);
  MF_ATTRIBUTE_TYPE type{};
  EXPECT_EQ(store->GetItemType(kKey, &type), S_OK);
  EXPECT_EQ(type, MF_ATTRIBUTE_UINT32);
  UINT32 number = 0, length = 0;
  EXPECT_EQ(store->GetUINT32(kKey, &number), S_OK);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(store->GetStringLength(kKey, &length), MF_E_INVALIDTYPE);
}

TEST_F(MfTest, SetItemAcceptsOnlyTheAttributeTypes) {
  auto store = attributes();
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 5;
  EXPECT_EQ(store->SetItem(kKey, value), MF_E_INVALIDTYPE);
  value.vt = VT_UI4;
  ASSERT_EQ(store->SetItem(kKey, value), S_OK);
  BOOL same = FALSE;
  ASSERT_EQ(store->CompareItem(kKey, value, &same), S_OK);
  EXPECT_TRUE(same);
  value.vt = VT_UI8;  // same bits, other type
  ASSERT_EQ(store->CompareItem(kKey, value, &same), S_OK);
  EXPECT_FALSE(same);
  ASSERT_EQ(store->CompareItem(kOtherKey, value, &same), S_OK);  // missing: FALSE, not a failure
  EXPECT_FALSE(same);
}

TEST_F(MfTest, UnknownValuesHoldAReferenceAndAnswerByQuery) {
  auto store = attributes();
  auto inner = attributes();
  const ULONG live = PlatformLiveObjects();
  ASSERT_EQ(store->SetUnknown(kKey, inner.get()), S_OK);
  ComPtr<IMFAttributes> back;
  ASSERT_EQ(store->GetUnknown(kKey, IID_IMFAttributes, back.putVoid()), S_OK);
  EXPECT_EQ(back.get(), inner.get());
  void* none = nullptr;
  EXPECT_EQ(store->GetUnknown(kKey, IID_IMFMediaBuffer, &none), E_NOINTERFACE);
  back.reset();
  inner.reset();
  EXPECT_EQ(PlatformLiveObjects(), live);  // the store keeps `inner` alive
  store->DeleteAllItems();
  EXPECT_EQ(PlatformLiveObjects(), live - 1);
}

TEST_F(MfTest, CompareFollowsTheMatchTypes) {
  auto ours = attributes();
  auto theirs = attributes();
  ours->SetUINT32(kKey, 1);
  theirs->SetUINT32(kKey, 1);
  theirs->SetUINT32(kOtherKey, 2);  // theirs is a superset of ours
  const struct {
    MF_ATTRIBUTES_MATCH_TYPE type;
    BOOL expected;
  } cases[] = {
      {MF_ATTRIBUTES_MATCH_OUR_ITEMS, TRUE},  {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, FALSE},
      {MF_ATTRIBUTES_MATCH_ALL_ITEMS, FALSE}, {MF_ATTRIBUTES_MATCH_INTERSECTION, TRUE},
      {MF_ATTRIBUTES_MATCH_SMALLER, TRUE},
  };
  for (const auto& c : cases) {
    BOOL result = -1;
    ASSERT_EQ(ours->Compare(theirs.get(), c.type, &result), S_OK);
    EXPECT_EQ(result, c.expected) << c.type;
  }
  theirs->SetUINT32(kKey, 9);  // a shared key differs: only nothing matches
  for (const auto& c : cases) {
    BOOL result = -1;
    ASSERT_EQ(ours->Compare(theirs.get(), c.type, &result), S_OK);
    EXPECT_FALSE(result) << c.type;
  }
  BOOL result = FALSE;
  EXPECT_EQ(ours->Compare(theirs.get(), static_cast<MF_ATTRIBUTES_MATCH_TYPE>(9), &result),
            E_INVALIDARG);
  ASSERT_EQ(ours->CopyAllItems(theirs.get()), S_OK);
  ASSERT_EQ(ours->Compare(theirs.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &result), S_OK);
  EXPECT_TRUE(result);
}

TEST_F(MfTest, LockStoreKeepsOtherThreadsOutButNotTheLocker) {
  auto store = attributes();
  ASSERT_EQ(store->LockStore(), S_OK);
  std::atomic<bool> wrote{false};
  std::thread other([&] {
    store->SetUINT32(kKey, 2);
    wrote = true;
  });
  ASSERT_EQ(store->SetUINT32(kKey, 1), S_OK);  // the locker itself goes on
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(wrote.load());
  ASSERT_EQ(store->UnlockStore(), S_OK);
  other.join();
  UINT32 value = 0;
  ASSERT_EQ(store->GetUINT32(kKey, &value), S_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(store->UnlockStore(), E_UNEXPECTED);  // nothing left to undo
}

ComPtr<IMFMediaType> mediaType() {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
  return type;
}

TEST_F(MfTest, MediaTypeMajorTypeCompressionAndEquality) {
  auto a = mediaType();
  GUID major{};
  EXPECT_EQ(a->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
  BOOL compressed = FALSE;
  ASSERT_EQ(a->IsCompressedFormat(&compressed), S_OK);
  EXPECT_TRUE(compressed);  // MF_MT_ALL_SAMPLES_INDEPENDENT not set
  a->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  ASSERT_EQ(a->IsCompressedFormat(&compressed), S_OK);
  EXPECT_FALSE(compressed);

  auto b = mediaType();
  DWORD flags = 0;
  EXPECT_EQ(a->IsEqual(b.get(), &flags), E_INVALIDARG);  // no major types
  for (auto* t : {a.get(), b.get()}) {
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
  }
  ASSERT_EQ(a->GetMajorType(&major), S_OK);
  EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Video));
  // b has fewer attributes, all in a: equal in every respect.
  EXPECT_EQ(a->IsEqual(b.get(), &flags), S_OK);
  EXPECT_EQ(flags, 0xFu);
  // A differing frame-rate range is left out of the format data.
  a->SetUINT64(MF_MT_FRAME_RATE_RANGE_MAX, 60);
  b->SetUINT64(MF_MT_FRAME_RATE_RANGE_MAX, 30);
  EXPECT_EQ(a->IsEqual(b.get(), &flags), S_OK);
  b->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
  EXPECT_EQ(a->IsEqual(b.get(), &flags), S_FALSE);
  EXPECT_EQ(flags, MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA);
  void* representation = nullptr;
  EXPECT_EQ(a->GetRepresentation(GUID_NULL, &representation), MF_E_UNSUPPORTED_REPRESENTATION);
}

TEST_F(MfTest, FlatBufferLengthsAndNoTwoDimensionalInterface) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(100, buffer.put()), S_OK);
  ComPtr<IMF2DBuffer> twoD;
  EXPECT_EQ(buffer.as(&twoD), E_NOINTERFACE);
  EXPECT_EQ(buffer->SetCurrentLength(101), E_INVALIDARG);
  ASSERT_EQ(buffer->SetCurrentLength(40), S_OK);
  BYTE* data = nullptr;
  DWORD maxLength = 0, current = 0;
  ASSERT_EQ(buffer->Lock(&data, &maxLength, &current), S_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(maxLength, 100u);
  EXPECT_EQ(current, 40u);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  EXPECT_EQ(buffer->Unlock(), S_OK);  // not locked: nothing to undo, as the original answers
}

struct TwoDCase {
  const char* name;
  GUID subtype;
  DWORD width, height;
  BOOL bottomUp;
  LONG pitch;
  DWORD contiguousLength;
};

TEST_F(MfTest, TwoDimensionalBufferPitchOrientationAndLocking) {
  const TwoDCase cases[] = {
      {"RGB32 top-down", MFVideoFormat_RGB32, 640, 480, FALSE, 2560, 2560 * 480},
      {"RGB32 bottom-up", MFVideoFormat_RGB32, 640, 480, TRUE, -2560, 2560 * 480},
      {"RGB24 odd width", MFVideoFormat_RGB24, 3, 2, TRUE, -12, 24},
      {"NV12", MFVideoFormat_NV12, 640, 480, FALSE, 640, 640 * 480 * 3 / 2},
      {"NV12 bottom-up stays top-down", MFVideoFormat_NV12, 4, 3, TRUE, 4, 4 * 3 + 4 * 2},
      {"I420", MFVideoFormat_I420, 640, 480, FALSE, 640, 640 * 480 * 3 / 2},
  };
  for (const TwoDCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreate2DMediaBuffer(c.width, c.height, c.subtype.Data1, c.bottomUp, buffer.put()),
              S_OK);
    ComPtr<IMF2DBuffer> twoD;
    ASSERT_EQ(buffer.as(&twoD), S_OK);
    DWORD length = 0;
    ASSERT_EQ(twoD->GetContiguousLength(&length), S_OK);
    EXPECT_EQ(length, c.contiguousLength);
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    EXPECT_EQ(twoD->GetScanline0AndPitch(&scanline0, &pitch),
              HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION));  // not locked
    ASSERT_EQ(twoD->Lock2D(&scanline0, &pitch), S_OK);
    EXPECT_EQ(pitch, c.pitch);
    BYTE* memory = nullptr;
    EXPECT_EQ(buffer->Lock(&memory, nullptr, nullptr), MF_E_INVALIDREQUEST);  // one kind at a time
    ASSERT_EQ(twoD->Unlock2D(), S_OK);
    // Not locked: Unlock2D says so, Unlock has nothing to undo.
    EXPECT_EQ(twoD->Unlock2D(), HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED));
    EXPECT_EQ(buffer->Unlock(), S_OK);
    ASSERT_EQ(buffer->Lock(&memory, nullptr, nullptr), S_OK);
    // Bottom-up: the top row is the last row in memory.
    const SIZE_T topOffset = pitch < 0 ? SIZE_T(c.height - 1) * SIZE_T(-pitch) : 0;
    EXPECT_EQ(scanline0, memory + topOffset);
    LONG unused = 0;
    EXPECT_EQ(twoD->Lock2D(&scanline0, &unused), MF_E_INVALIDREQUEST);
    ASSERT_EQ(buffer->Unlock(), S_OK);
  }
  ComPtr<IMFMediaBuffer> none;
  EXPECT_EQ(MFCreate2DMediaBuffer(640, 480, MFVideoFormat_MJPG.Data1, FALSE, none.put()),
            MF_E_INVALIDMEDIATYPE);
}

// A borrowed device frame with padding after each row: Lock2D hands out the frame itself, Lock a
// contiguous copy written back on Unlock; the keeper lives as long as the buffer.
TEST_F(MfTest, WrappedFrameIsZeroCopyAndKeptAlive) {
  constexpr DWORD kWidth = 4, kHeight = 3;
  constexpr LONG kPitch = 24;  // YUY2 rows of 8 bytes padded to 24
  auto frame = std::make_shared<std::vector<BYTE>>(kPitch * kHeight, 0);
  for (DWORD r = 0; r < kHeight; ++r) (*frame)[r * kPitch] = BYTE(r + 1);
  std::weak_ptr<std::vector<BYTE>> watch = frame;
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(zul::platform::wrap2DBuffer(frame->data(), kPitch, MFVideoFormat_YUY2.Data1, kWidth,
                                        kHeight, frame, buffer.put()),
            S_OK);
  BYTE* const frameData = frame->data();
  frame.reset();
  EXPECT_FALSE(watch.expired());
  ComPtr<IMF2DBuffer> twoD;
  ASSERT_EQ(buffer.as(&twoD), S_OK);
  BOOL contiguous = TRUE;
  ASSERT_EQ(twoD->IsContiguousFormat(&contiguous), S_OK);
  EXPECT_FALSE(contiguous);
  BYTE* scanline0 = nullptr;
  LONG pitch = 0;
  ASSERT_EQ(twoD->Lock2D(&scanline0, &pitch), S_OK);
  EXPECT_EQ(scanline0, frameData);
  EXPECT_EQ(pitch, kPitch);
  twoD->Unlock2D();
  BYTE* flat = nullptr;
  DWORD current = 0;
  ASSERT_EQ(buffer->Lock(&flat, nullptr, &current), S_OK);
  EXPECT_EQ(current, 8u * kHeight);
  EXPECT_EQ(flat[0], 1);
  EXPECT_EQ(flat[8], 2);
  EXPECT_EQ(flat[16], 3);
  flat[8] = 0x77;
  buffer->Unlock();
  EXPECT_EQ(frameData[kPitch], 0x77);
  buffer.reset();
  twoD.reset();
  EXPECT_TRUE(watch.expired());
}

ComPtr<IMFMediaBuffer> filledBuffer(std::initializer_list<BYTE> bytes) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateMemoryBuffer(DWORD(bytes.size()), buffer.put()), S_OK);
  BYTE* data = nullptr;
  buffer->Lock(&data, nullptr, nullptr);
  std::copy(bytes.begin(), bytes.end(), data);
  buffer->Unlock();
  buffer->SetCurrentLength(DWORD(bytes.size()));
  return buffer;
}

TEST_F(MfTest, SampleBuffersTimesAndContiguousCopies) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  LONGLONG time = 0;
  EXPECT_EQ(sample->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
  EXPECT_EQ(sample->GetSampleDuration(&time), MF_E_NO_SAMPLE_DURATION);
  sample->SetSampleTime(-5);
  ASSERT_EQ(sample->GetSampleTime(&time), S_OK);
  EXPECT_EQ(time, -5);
  ComPtr<IMFMediaBuffer> none;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(none.put()), E_UNEXPECTED);

  auto first = filledBuffer({1, 2});
  auto second = filledBuffer({3, 4, 5});
  ASSERT_EQ(sample->AddBuffer(first.get()), S_OK);
  ASSERT_EQ(sample->AddBuffer(second.get()), S_OK);
  DWORD total = 0, count = 0;
  ASSERT_EQ(sample->GetTotalLength(&total), S_OK);
  EXPECT_EQ(total, 5u);
  ComPtr<IMFMediaBuffer> got;
  ASSERT_EQ(sample->GetBufferByIndex(1, got.put()), S_OK);
  EXPECT_EQ(got.get(), second.get());
  EXPECT_EQ(sample->GetBufferByIndex(2, got.put()), E_INVALIDARG);

  ComPtr<IMFMediaBuffer> small;
  ASSERT_EQ(MFCreateMemoryBuffer(4, small.put()), S_OK);
  EXPECT_EQ(sample->CopyToBuffer(small.get()), MF_E_BUFFERTOOSMALL);

  ComPtr<IMFMediaBuffer> joined;
  ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.put()), S_OK);
  ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_EQ(joined->Lock(&data, nullptr, &length), S_OK);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::vector<BYTE>(data, data + 5), (std::vector<BYTE>{1, 2, 3, 4, 5}));
  joined->Unlock();
  ComPtr<IMFMediaBuffer> same;
  ASSERT_EQ(sample->ConvertToContiguousBuffer(same.put()), S_OK);  // one buffer: itself
  EXPECT_EQ(same.get(), joined.get());
  EXPECT_EQ(sample->RemoveBufferByIndex(1), E_INVALIDARG);
  EXPECT_EQ(sample->RemoveAllBuffers(), S_OK);
}

TEST_F(MfTest, StartupIsCountedAndRefusesOtherVersions) {
  EXPECT_EQ(MFStartup(MF_VERSION - 1), MF_E_BAD_STARTUP_VERSION);
  EXPECT_EQ(MFStartup((1u << 16) | MF_API_VERSION), MF_E_BAD_STARTUP_VERSION);
  EXPECT_EQ(MFShutdown(), MF_E_PLATFORM_NOT_INITIALIZED);  // the refused starts counted nothing
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
  EXPECT_EQ(MFShutdown(), S_OK);
  EXPECT_EQ(MFShutdown(), S_OK);
  EXPECT_EQ(MFShutdown(), MF_E_PLATFORM_NOT_INITIALIZED);
}

TEST_F(MfTest, StridesAndImageSizesOfTheUncompressedFormats) {
  const struct {
    const char* name;
    GUID subtype;
    DWORD width, height;
    LONG stride;
    UINT32 size;
  } cases[] = {
      // The RGB formats' default images are bottom-up: a negative stride.
      {"RGB32", MFVideoFormat_RGB32, 640, 480, -2560, 2560 * 480},
      {"RGB24", MFVideoFormat_RGB24, 5, 2, -16, 32},
      {"RGB555", MFVideoFormat_RGB555, 3, 1, -8, 8},
      {"RGB8", MFVideoFormat_RGB8, 5, 2, -8, 16},
      {"YUY2", MFVideoFormat_YUY2, 5, 2, 12, 24},
      {"UYVY", MFVideoFormat_UYVY, 640, 480, 1280, 1280 * 480},
      {"AYUV", MFVideoFormat_AYUV, 640, 480, 2560, 2560 * 480},
      {"NV12", MFVideoFormat_NV12, 640, 480, 640, 460800},
      {"NV12 odd height", MFVideoFormat_NV12, 4, 3, 4, 4 * 3 + 4 * 2},
      {"I420", MFVideoFormat_I420, 640, 480, 640, 460800},
      {"YV12", MFVideoFormat_YV12, 640, 480, 640, 460800},
      {"P010", MFVideoFormat_P010, 640, 480, 1280, 921600},
      {"v210", MFVideoFormat_v210, 48, 2, 128, 256},
      {"v210 partial group", MFVideoFormat_v210, 49, 1, 256, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LONG stride = 0;
    ASSERT_EQ(MFGetStrideForBitmapInfoHeader(c.subtype.Data1, c.width, &stride), S_OK);
    EXPECT_EQ(stride, c.stride);
    UINT32 size = 0;
    ASSERT_EQ(MFCalculateImageSize(c.subtype, c.width, c.height, &size), S_OK);
    EXPECT_EQ(size, c.size);
  }
  for (const GUID& compressed : {MFVideoFormat_MJPG, MFVideoFormat_H264, MFVideoFormat_DVSD,
                                 MFVideoFormat_MPEG2, MFVideoFormat_WVC1}) {
    LONG stride = 77;
    EXPECT_EQ(MFGetStrideForBitmapInfoHeader(compressed.Data1, 640, &stride),
              MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(stride, 77);
    UINT32 size = 77;
    EXPECT_EQ(MFCalculateImageSize(compressed, 640, 480, &size), E_INVALIDARG);
    EXPECT_EQ(size, 0u);  // as published for a compressed format
  }
}

}  // namespace
