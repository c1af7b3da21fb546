// COM services: apartments, object creation over the class registry, QISearch, GUID text, BSTR,
// VARIANT and PROPVARIANT ownership.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>

#include "com/class_registry.h"
#include "com/guid_text.h"
#include "faults/faults.h"
#include "objects/object.h"
#include "support/live_object_check.h"

namespace {

using zul::platform::Object;

struct ITestThing : IUnknown {
  virtual int STDMETHODCALLTYPE Value() = 0;

 protected:
  ~ITestThing() = default;
};
constexpr IID IID_ITestThing = {0x5B2B1C10, 0x1D0A, 0x4E2B, {0x9A, 1, 2, 3, 4, 5, 6, 7}};
constexpr IID IID_IOther = {0x5B2B1C11, 0x1D0A, 0x4E2B, {0x9A, 1, 2, 3, 4, 5, 6, 8}};

}  // namespace

ZUL_INTERFACE_TRAITS(ITestThing, IUnknown);

namespace {

class TestThing : public Object<ITestThing> {
 public:
  int STDMETHODCALLTYPE Value() override { return 42; }
};

HRESULT createTestThing(REFIID riid, void** ppv) {
  auto* thing = new (std::nothrow) TestThing;
  if (!thing) return E_OUTOFMEMORY;
  const HRESULT hr = thing->QueryInterface(riid, ppv);
  thing->Release();
  return hr;
}

constexpr CLSID kTestClsid = {
    0x0D1E2F30, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr CLSID kUnknownClsid = {
    0x0D1E2F31, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Registered from a static initialiser, as services do.
const bool kRegistered = zul::platform::registerClass(kTestClsid, createTestThing);

ULONG refCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

class ComTest : public zul::test::LiveObjectTest {};

TEST_F(ComTest, ApartmentsAreCountedPerThread) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);

  // Another thread has its own state: no COM there until it initialises, and any model it likes.
  HRESULT onOtherThread = S_OK, otherInit = E_FAIL;
  std::thread([&] {
    void* p = reinterpret_cast<void*>(1);
    onOtherThread = CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, &p);
    EXPECT_EQ(p, nullptr);
    otherInit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoUninitialize();
  }).join();
  EXPECT_EQ(onOtherThread, CO_E_NOTINITIALIZED);
  EXPECT_EQ(otherInit, S_OK);

  ComPtr<ITestThing> thing;
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_ITestThing, thing.putVoid()),
            S_OK);
  EXPECT_EQ(thing->Value(), 42);
  thing = nullptr;

  // Two initialisations need two uninitialisations; one more is harmless.
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_ITestThing, thing.putVoid()),
            S_OK);
  thing = nullptr;
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_ITestThing, thing.putVoid()),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK) << "model free again";
  CoUninitialize();
}

TEST_F(ComTest, CoCreateInstanceErrors) {
  ASSERT_TRUE(kRegistered);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  struct Case {
    const char* what;
    const CLSID& clsid;
    bool withOuter;
    DWORD context;
    const IID& iid;
    HRESULT expected;
  } cases[] = {
      {"unknown class", kUnknownClsid, false, CLSCTX_ALL, IID_ITestThing, REGDB_E_CLASSNOTREG},
      {"out-of-process only", kTestClsid, false, CLSCTX_LOCAL_SERVER, IID_ITestThing,
       REGDB_E_CLASSNOTREG},
      {"aggregation", kTestClsid, true, CLSCTX_ALL, IID_ITestThing, CLASS_E_NOAGGREGATION},
      {"interface not offered", kTestClsid, false, CLSCTX_ALL, IID_IOther, E_NOINTERFACE},
      {"IUnknown", kTestClsid, false, CLSCTX_INPROC_SERVER, IID_IUnknown, S_OK},
  };
  for (const Case& c : cases) {
    void* p = reinterpret_cast<void*>(1);
    // The outer object is never called: refusing aggregation needs only its address.
    auto* outer = c.withOuter ? reinterpret_cast<IUnknown*>(&p) : nullptr;
    EXPECT_EQ(CoCreateInstance(c.clsid, outer, c.context, c.iid, &p), c.expected) << c.what;
    if (SUCCEEDED(c.expected)) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), 0u) << c.what;
    } else {
      EXPECT_EQ(p, nullptr) << c.what;
    }
  }
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_ITestThing, nullptr), E_POINTER);

  // A fault point for this class fails it before anything else; other classes are unaffected.
  zul::platform::FaultPoint fault;
  fault.call = "CoCreateInstance";
  fault.hr = E_ACCESSDENIED;
  fault.hasClsid = true;
  fault.clsid = kTestClsid;
  zul::platform::setFaultPoints({fault});
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_ITestThing, &p), E_ACCESSDENIED);
  EXPECT_EQ(CoCreateInstance(kUnknownClsid, nullptr, CLSCTX_ALL, IID_ITestThing, &p),
            REGDB_E_CLASSNOTREG);
  zul::platform::setFaultPoints({});
  CoUninitialize();
}

// Two interfaces at different offsets, so a wrong offset or a missing AddRef shows.
struct IFirst : IUnknown {
  virtual int STDMETHODCALLTYPE First() = 0;

 protected:
  ~IFirst() = default;
};
struct ISecond : IUnknown {
  virtual int STDMETHODCALLTYPE Second() = 0;

 protected:
  ~ISecond() = default;
};
constexpr IID IID_IFirst = {0x6A000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 1}};
constexpr IID IID_ISecond = {0x6A000002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 2}};

class TwoFaced final : public IFirst, public ISecond {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    static const QITAB table[] = {
        QITABENT(TwoFaced, IFirst), QITABENT(TwoFaced, ISecond), {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  int STDMETHODCALLTYPE First() override { return 1; }
  int STDMETHODCALLTYPE Second() override { return 2; }
  ULONG refs = 1;
};

TEST(QISearchTest, FindsEntriesByOffsetAndAddRefs) {
  TwoFaced object;
  void* p = nullptr;
  ASSERT_EQ(object.QueryInterface(IID_ISecond, &p), S_OK);
  EXPECT_EQ(p, static_cast<ISecond*>(&object));
  EXPECT_EQ(static_cast<ISecond*>(p)->Second(), 2);
  EXPECT_EQ(object.refs, 2u);

  ASSERT_EQ(object.QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, static_cast<IUnknown*>(static_cast<IFirst*>(&object))) << "IUnknown is entry 0";
  EXPECT_EQ(object.refs, 3u);

  p = &object;
  EXPECT_EQ(object.QueryInterface(IID_ITestThing, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(object.QueryInterface(IID_IFirst, nullptr), E_POINTER);
  EXPECT_EQ(object.refs, 3u);
}

TEST(GuidTextTest, RoundTripAndPublishedForm) {
  constexpr GUID g = {0xA9DE734B, 0x2187, 0x46A4, {0xA2, 0x98, 0x20, 0x52, 0xD2, 0x1C, 0x97, 0x4A}};
  WCHAR text[39];
  EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{A9DE734B-2187-46A4-A298-2052D21C974A}");
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);

  GUID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, g));
  EXPECT_EQ(CLSIDFromString(u"{a9de734b-2187-46a4-a298-2052d21c974a}", &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, g));
  EXPECT_EQ(CLSIDFromString(nullptr, &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, GUID_NULL));

  EXPECT_EQ(zul::platform::formatGuid(g), "{A9DE734B-2187-46A4-A298-2052D21C974A}");
  const auto parsed = zul::platform::parseGuid("a9de734b-2187-46a4-a298-2052d21c974a");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(IsEqualGUID(*parsed, g));
}

TEST(GuidTextTest, MalformedTextIsRefused) {
  const char16_t* bad[] = {
      u"",
      u"{A9DE734B-2187-46A4-A298-2052D21C974A",    // no closing brace
      u"A9DE734B-2187-46A4-A298-2052D21C974A}",    // no opening brace
      u"{A9DE734B-2187-46A4-A298-2052D21C974A}x",  // trailing text
      u"{A9DE734B-2187-46A4-A298-2052D21C974G}",   // not hex
      u"{A9DE734B 2187-46A4-A298-2052D21C974A}",   // separator
      u"{A9DE734B-2187-46A4-A2982-052D21C974A}",   // dash misplaced
      u"{+9DE734B-2187-46A4-A298-2052D21C974A}",   // sign
      u"A9DE734B-2187-46A4-A298-2052D21C974A",     // unbraced: only our own parser takes it
  };
  for (const char16_t* text : bad) {
    GUID g = {1, 2, 3, {4}};
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING) << zul::platform::formatGuid(g);
    EXPECT_EQ(IIDFromString(text, &g), E_INVALIDARG);
  }
  EXPECT_EQ(CLSIDFromString(u"{A9DE734B-2187-46A4-A298-2052D21C974A}", nullptr), E_INVALIDARG);
  EXPECT_FALSE(zul::platform::parseGuid("{A9DE734B-2187-46A4-A298-2052D21C974A"));
}

TEST_F(ComTest, BstrHasThePublishedLayout) {
  const OLECHAR embedded[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(embedded, 3);
  ASSERT_NE(s, nullptr);
  UINT prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u) << "byte length, terminator excluded";
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[3], 0) << "terminated";
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s) % 8, 0u);
  SysFreeString(s);

  BSTR name = SysAllocString(u"Camera");
  EXPECT_EQ(std::u16string(name), u"Camera");
  EXPECT_EQ(SysStringLen(name), 6u);
  SysFreeString(name);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr) << "length beyond 32-bit bytes";
}

TEST_F(ComTest, VariantOwnsItsStringAndReference) {
  const ULONG before = PlatformLiveObjects();
  ComPtr<ITestThing> thing = ComPtr<ITestThing>::attach(new TestThing);

  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(u"FriendlyName");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(std::u16string(b.bstrVal), u"FriendlyName");

  // Copying over a BSTR frees it; the reference is shared.
  VARIANT u;
  VariantInit(&u);
  u.vt = VT_UNKNOWN;
  u.punkVal = thing.get();
  thing->AddRef();
  ASSERT_EQ(VariantCopy(&b, &u), S_OK);
  EXPECT_EQ(refCount(thing.get()), 3u);
  EXPECT_EQ(PlatformLiveObjects(), before + 2) << "the object and a's string";

  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(VariantClear(&u), S_OK);
  EXPECT_EQ(refCount(thing.get()), 1u);
  EXPECT_EQ(PlatformLiveObjects(), before + 1);

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_LPWSTR;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&a, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST_F(ComTest, PropVariantCopiesAndClearsWhatItOwns) {
  ComPtr<ITestThing> thing = ComPtr<ITestThing>::attach(new TestThing);
  const ULONG before = PlatformLiveObjects();
  constexpr GUID g = {0x32595559, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
  static const WCHAR kLink[] = u"\\\\?\\virtual#cam0";
  static const UCHAR kBytes[] = {1, 2, 3, 4, 5};

  PROPVARIANT values[4];
  for (auto& v : values) PropVariantInit(&v);
  values[0].vt = VT_LPWSTR;
  values[0].pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kLink));
  std::memcpy(values[0].pwszVal, kLink, sizeof kLink);
  values[1].vt = VT_CLSID;
  values[1].puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
  *values[1].puuid = g;
  values[2].vt = VT_VECTOR | VT_UI1;
  values[2].caub.cElems = sizeof kBytes;
  values[2].caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(sizeof kBytes));
  std::memcpy(values[2].caub.pElems, kBytes, sizeof kBytes);
  values[3].vt = VT_UNKNOWN;
  values[3].punkVal = thing.copy();
  EXPECT_EQ(PlatformLiveObjects(), before + 3);

  for (auto& v : values) {
    PROPVARIANT copy;
    ASSERT_EQ(PropVariantCopy(&copy, &v), S_OK);
    EXPECT_EQ(copy.vt, v.vt);
    switch (v.vt) {
      case VT_LPWSTR:
        EXPECT_NE(copy.pwszVal, v.pwszVal);
        EXPECT_EQ(std::u16string(copy.pwszVal), kLink);
        break;
      case VT_CLSID:
        EXPECT_NE(copy.puuid, v.puuid);
        EXPECT_TRUE(IsEqualGUID(*copy.puuid, g));
        break;
      case VT_VECTOR | VT_UI1:
        EXPECT_NE(copy.caub.pElems, v.caub.pElems);
        EXPECT_EQ(copy.caub.cElems, sizeof kBytes);
        EXPECT_EQ(std::memcmp(copy.caub.pElems, kBytes, sizeof kBytes), 0);
        break;
      case VT_UNKNOWN:
        EXPECT_EQ(refCount(thing.get()), 3u);
        break;
    }
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
  }
  EXPECT_EQ(PlatformLiveObjects(), before + 3) << "copies freed";
  for (auto& v : values) EXPECT_EQ(PropVariantClear(&v), S_OK);
  EXPECT_EQ(PlatformLiveObjects(), before);
  EXPECT_EQ(refCount(thing.get()), 1u);

  PROPVARIANT bad, out;
  PropVariantInit(&bad);
  bad.vt = 0x7FFF;
  EXPECT_EQ(PropVariantClear(&bad), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(PropVariantCopy(&out, &bad), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST_F(ComTest, TaskMemoryIsCounted) {
  const ULONG before = PlatformLiveObjects();
  void* p = CoTaskMemAlloc(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PlatformLiveObjects(), before + 1);
  p = CoTaskMemRealloc(p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PlatformLiveObjects(), before + 1) << "a reallocation is the same allocation";
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr) << "size 0 frees";
  EXPECT_EQ(PlatformLiveObjects(), before);
  p = CoTaskMemRealloc(nullptr, 16);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

}  // namespace
