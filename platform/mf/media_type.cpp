// Media types: an attribute store with the major type, compression and equality questions.
#include "mf/media_type.h"

#include <new>

#include <zulplatform/mf.h>

#include "faults/faults.h"
#include "mf/attribute_store.h"

namespace zul::platform {
namespace {

// Attributes that IsEqual leaves out of its format-data comparison.
bool ignoredForFormatData(REFGUID key) {
  return IsEqualGUID(key, MF_MT_USER_DATA) || IsEqualGUID(key, MF_MT_FRAME_RATE_RANGE_MIN) ||
         IsEqualGUID(key, MF_MT_FRAME_RATE_RANGE_MAX);
}

// The setters of a type a host creates; the types the platform builds itself check none, since
// the reader calls that build them have their own points.
constexpr SetterFaults kHostSetterFaults{"IMFMediaType::SetItem",   "IMFMediaType::SetUINT32",
                                         "IMFMediaType::SetUINT64", "IMFMediaType::SetDouble",
                                         "IMFMediaType::SetGUID",   "IMFMediaType::SetString",
                                         "IMFMediaType::SetBlob",   "IMFMediaType::SetUnknown"};

class MediaType final : public Attributes<IMFMediaType> {
 public:
  explicit MediaType(const SetterFaults* faults = nullptr) : Attributes(faults) {}

  // GetMajorType: MF_MT_MAJOR_TYPE; MF_E_ATTRIBUTENOTFOUND when the type has none.
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) override {
    if (!majorType) return E_POINTER;
    return GetGUID(MF_MT_MAJOR_TYPE, majorType);
  }

  // IsCompressedFormat: FALSE when MF_MT_ALL_SAMPLES_INDEPENDENT is TRUE, otherwise (FALSE or
  // not set) TRUE, as published: the question is about temporal compression.
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override {
    if (!compressed) return E_POINTER;
    UINT32 independent = 0;
    if (FAILED(GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent))) independent = 0;
    *compressed = independent ? FALSE : TRUE;
    return S_OK;
  }

  // IsEqual: *flags receives the MF_MEDIATYPE_EQUAL_* bits that hold; S_OK when all four hold,
  // S_FALSE otherwise. E_INVALIDARG when either type has no major type.
  HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) override {
    if (!other || !flags) return E_POINTER;
    *flags = 0;
    GUID ourMajor{}, theirMajor{};
    if (FAILED(GetMajorType(&ourMajor)) || FAILED(other->GetMajorType(&theirMajor)))
      return E_INVALIDARG;
    DWORD result = 0;
    if (IsEqualGUID(ourMajor, theirMajor)) result |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;

    GUID ourSub{}, theirSub{};
    const bool haveOurs = SUCCEEDED(GetGUID(MF_MT_SUBTYPE, &ourSub));
    const bool haveTheirs = SUCCEEDED(other->GetGUID(MF_MT_SUBTYPE, &theirSub));
    if (haveOurs == haveTheirs && (!haveOurs || IsEqualGUID(ourSub, theirSub)))
      result |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;

    // Format data: every attribute of the type with fewer attributes is in the other with the
    // same value, leaving out user data and the frame-rate range.
    UINT32 ourCount = 0, theirCount = 0;
    GetCount(&ourCount);
    other->GetCount(&theirCount);
    IMFAttributes* smaller = ourCount <= theirCount ? static_cast<IMFAttributes*>(this) : other;
    IMFAttributes* larger = smaller == other ? static_cast<IMFAttributes*>(this) : other;
    bool subset = true;
    const UINT32 count = ourCount <= theirCount ? ourCount : theirCount;
    for (UINT32 i = 0; i < count && subset; ++i) {
      GUID key{};
      PROPVARIANT value{};
      if (FAILED(smaller->GetItemByIndex(i, &key, &value))) {
        subset = false;
        break;
      }
      if (!ignoredForFormatData(key)) {
        BOOL same = FALSE;
        subset = SUCCEEDED(larger->CompareItem(key, value, &same)) && same;
      }
      PropVariantClear(&value);
    }
    if (subset) result |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;

    UINT32 ourSize = 0, theirSize = 0;
    const bool ourData = SUCCEEDED(GetBlobSize(MF_MT_USER_DATA, &ourSize));
    const bool theirData = SUCCEEDED(other->GetBlobSize(MF_MT_USER_DATA, &theirSize));
    bool sameData = ourData == theirData;
    if (sameData && ourData) {
      PROPVARIANT value{};
      BOOL same = FALSE;
      sameData = SUCCEEDED(GetItem(MF_MT_USER_DATA, &value)) &&
                 SUCCEEDED(other->CompareItem(MF_MT_USER_DATA, value, &same)) && same;
      PropVariantClear(&value);
    }
    if (sameData) result |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;

    *flags = result;
    constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                           MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    return result == kAll ? S_OK : S_FALSE;
  }

  // GetRepresentation / FreeRepresentation: this platform has no alternative representation of
  // a media type (no AM_MEDIA_TYPE conversion), so every request is
  // MF_E_UNSUPPORTED_REPRESENTATION, as published for a representation the type does not support.
  HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, LPVOID* representation) override {
    if (!representation) return E_POINTER;
    *representation = nullptr;
    return MF_E_UNSUPPORTED_REPRESENTATION;
  }
  HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID) override {
    return MF_E_UNSUPPORTED_REPRESENTATION;
  }
};

HRESULT newMediaType(const SetterFaults* faults, IMFMediaType** out) {
  if (!out) return E_POINTER;
  auto* type = new (std::nothrow) MediaType(faults);
  if (!type) return E_OUTOFMEMORY;
  *out = type;
  return S_OK;
}

}  // namespace

HRESULT createMediaType(IMFMediaType** out) { return newMediaType(nullptr, out); }

}  // namespace zul::platform

// MFCreateMediaType: an empty media type. E_POINTER for a null out-pointer; a fault point
// "MFCreateMediaType" can make it fail, and one per setter ("IMFMediaType::SetGUID") the type's
// setters.
HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
  if (!ppMFType) return E_POINTER;
  if (const HRESULT hr = zul::platform::injectedFault("MFCreateMediaType"); FAILED(hr)) return hr;
  return zul::platform::newMediaType(&zul::platform::kHostSetterFaults, ppMFType);
}
