// The typed attribute store behind every media framework object that offers IMFAttributes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>

#include "faults/faults.h"
#include "internal.h"
#include "objects/object.h"
#include "sync/mutex.h"

namespace zul::platform {

// One attribute value of the seven published kinds.
struct AttributeValue {
  MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
  UINT64 integer = 0;  // UINT32 and UINT64
  double real = 0;
  GUID guid = GUID_NULL;
  std::u16string text;
  std::vector<UINT8> blob;
  ComPtr<IUnknown> unknown;

  bool operator==(const AttributeValue& other) const;
};

// The items in insertion order, guarded by a recursive lock so that a thread holding LockStore
// may go on using the store. Every method follows the published IMFAttributes contract; the
// methods are safe to call from any thread.
class AttributeStore {
 public:
  HRESULT GetItem(REFGUID key, PROPVARIANT* value);
  HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type);
  HRESULT CompareItem(REFGUID key, const PROPVARIANT& value, BOOL* result);
  HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result);
  HRESULT GetUINT32(REFGUID key, UINT32* value);
  HRESULT GetUINT64(REFGUID key, UINT64* value);
  HRESULT GetDouble(REFGUID key, double* value);
  HRESULT GetGUID(REFGUID key, GUID* value);
  HRESULT GetStringLength(REFGUID key, UINT32* length);
  HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 capacity, UINT32* length);
  HRESULT GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length);
  HRESULT GetBlobSize(REFGUID key, UINT32* size);
  HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 capacity, UINT32* size);
  HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size);
  HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv);
  HRESULT SetItem(REFGUID key, const PROPVARIANT& value);
  HRESULT DeleteItem(REFGUID key);
  HRESULT DeleteAllItems();
  HRESULT SetUINT32(REFGUID key, UINT32 value);
  HRESULT SetUINT64(REFGUID key, UINT64 value);
  HRESULT SetDouble(REFGUID key, double value);
  HRESULT SetGUID(REFGUID key, REFGUID value);
  HRESULT SetString(REFGUID key, LPCWSTR value);
  HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size);
  HRESULT SetUnknown(REFGUID key, IUnknown* value);
  HRESULT LockStore();
  HRESULT UnlockStore();
  HRESULT GetCount(UINT32* count);
  HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value);
  HRESULT CopyAllItems(IMFAttributes* destination);

  // A UINT32 or UINT64 value for setScalars.
  struct Scalar {
    const GUID& key;
    MF_ATTRIBUTE_TYPE type;  // MF_ATTRIBUTE_UINT32 or MF_ATTRIBUTE_UINT64
    UINT64 value;
  };
  // Sets the values as SetUINT32 and SetUINT64 would one by one, under one lock for every four:
  // a delivered sample's per-frame attributes cost one lock, not one each.
  void setScalars(const Scalar* values, size_t count);

  // For a recycled object whose count reached 0: removes every item, keeping the list's
  // capacity. False (nothing removed) while LockStore holds the store: such an object is not
  // reused.
  bool clearForReuse();

  // For our own code: a copy of every item, in order.
  std::vector<std::pair<GUID, AttributeValue>> snapshot() const;

 private:
  using Item = std::pair<GUID, AttributeValue>;
  const AttributeValue* find(REFGUID key) const ZUL_REQUIRES(mutex_);
  // Stores `value` under `key` (a replaced value keeps its place), under the lock. S_OK.
  HRESULT put(REFGUID key, AttributeValue value) ZUL_EXCLUDES(mutex_);
  // The value under `key` made ready for a scalar of `type` (a replaced value keeps its place and
  // loses its parts; a new one is built in place), to be written under the same lock. A COM
  // object the old value held moves to *replaced, for the caller to release after the lock.
  AttributeValue& scalarSlot(REFGUID key, MF_ATTRIBUTE_TYPE type, ComPtr<IUnknown>* replaced)
      ZUL_REQUIRES(mutex_);
  // One scalar setter: write(slot) under the lock on scalarSlot's value, what it replaced
  // released after the lock.
  template <class Write>
  void writeScalar(REFGUID key, MF_ATTRIBUTE_TYPE type, Write write) ZUL_EXCLUDES(mutex_);
  // The value of `key` when it is of `type`: MF_E_ATTRIBUTENOTFOUND or MF_E_INVALIDTYPE otherwise.
  HRESULT typed(REFGUID key, MF_ATTRIBUTE_TYPE type, const AttributeValue** value) const
      ZUL_REQUIRES(mutex_);
  // A typed getter: E_POINTER for a null `out`; then, under the lock, typed's result, and on
  // success *out = read(value).
  template <class T, class Read>
  HRESULT readTyped(REFGUID key, MF_ATTRIBUTE_TYPE type, T* out, Read read) const;

  // Recursive for LockStore; the store's own methods never re-enter it, so the analysis (which
  // does not model re-entry) checks them as for a plain mutex.
  mutable RecursiveMutex mutex_;
  std::vector<Item> items_ ZUL_GUARDED_BY(mutex_);
  // LockStore calls not yet undone, all by one thread (the one holding mutex_ for them).
  int storeLocks_ ZUL_GUARDED_BY(mutex_) = 0;
};

// PROPVARIANT <-> AttributeValue. toPropVariant allocates what the PROPVARIANT owns in task
// memory (E_OUTOFMEMORY when that fails); fromPropVariant refuses other types with
// MF_E_INVALIDTYPE.
HRESULT toPropVariant(const AttributeValue& value, PROPVARIANT* out);
HRESULT fromPropVariant(const PROPVARIANT& in, AttributeValue* out);

// The fault points of an object's eight setters.
struct SetterFaults {
  FaultName item, uint32, uint64, real, guid, string, blob, unknown;
};

// Implements IMFAttributes (and whatever derives from it: IMFMediaType, IMFSample, IMFActivate)
// over an AttributeStore. `Interface` is the most derived attribute interface; `Others` are
// further interfaces of the object. With `faults`, each setter first checks its fault point: the
// objects a host creates for itself pass them, the platform's own builds do not.
template <class Interface, class... Others>
class Attributes : public Object<Interface, Others...> {
 public:
  explicit Attributes(const SetterFaults* faults = nullptr) : faults_(faults) {}

  HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override {
    return store_.GetItem(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    return store_.GetItemType(key, type);
  }
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, const PROPVARIANT& value,
                                        BOOL* result) override {
    return store_.CompareItem(key, value, result);
  }
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                                    BOOL* result) override {
    return store_.Compare(theirs, matchType, result);
  }
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
    return store_.GetUINT32(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
    return store_.GetUINT64(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override {
    return store_.GetDouble(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
    return store_.GetGUID(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
    return store_.GetStringLength(key, length);
  }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR buffer, UINT32 capacity,
                                      UINT32* length) override {
    return store_.GetString(key, buffer, capacity, length);
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) override {
    return store_.GetAllocatedString(key, text, length);
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override {
    return store_.GetBlobSize(key, size);
  }
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 capacity,
                                    UINT32* size) override {
    return store_.GetBlob(key, buffer, capacity, size);
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
    return store_.GetAllocatedBlob(key, buffer, size);
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) override {
    return store_.GetUnknown(key, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, const PROPVARIANT& value) override {
    if (const HRESULT hr = setterFault(&SetterFaults::item); FAILED(hr)) return hr;
    return store_.SetItem(key, value);
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override { return store_.DeleteItem(key); }
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return store_.DeleteAllItems(); }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
    if (const HRESULT hr = setterFault(&SetterFaults::uint32); FAILED(hr)) return hr;
    return store_.SetUINT32(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
    if (const HRESULT hr = setterFault(&SetterFaults::uint64); FAILED(hr)) return hr;
    return store_.SetUINT64(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override {
    if (const HRESULT hr = setterFault(&SetterFaults::real); FAILED(hr)) return hr;
    return store_.SetDouble(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
    if (const HRESULT hr = setterFault(&SetterFaults::guid); FAILED(hr)) return hr;
    return store_.SetGUID(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override {
    if (const HRESULT hr = setterFault(&SetterFaults::string); FAILED(hr)) return hr;
    return store_.SetString(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    if (const HRESULT hr = setterFault(&SetterFaults::blob); FAILED(hr)) return hr;
    return store_.SetBlob(key, buffer, size);
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override {
    if (const HRESULT hr = setterFault(&SetterFaults::unknown); FAILED(hr)) return hr;
    return store_.SetUnknown(key, value);
  }
  HRESULT STDMETHODCALLTYPE LockStore() override { return store_.LockStore(); }
  HRESULT STDMETHODCALLTYPE UnlockStore() override { return store_.UnlockStore(); }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override { return store_.GetCount(count); }
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    return store_.GetItemByIndex(index, key, value);
  }
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override {
    return store_.CopyAllItems(destination);
  }

 protected:
  AttributeStore& store() { return store_; }

 private:
  HRESULT setterFault(const FaultName SetterFaults::*name) const {
    return faults_ != nullptr ? injectedFault(faults_->*name) : S_OK;
  }

  const SetterFaults* const faults_;
  AttributeStore store_;
};

}  // namespace zul::platform
