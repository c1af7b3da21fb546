// The typed attribute store: IMFAttributes semantics over an insertion-ordered list of items.
#include "mf/attribute_store.h"

#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

namespace zul::platform {

bool AttributeValue::operator==(const AttributeValue& other) const {
  if (type != other.type) return false;
  switch (type) {
    case MF_ATTRIBUTE_UINT32:
    case MF_ATTRIBUTE_UINT64:
      return integer == other.integer;
    case MF_ATTRIBUTE_DOUBLE:
      return real == other.real;
    case MF_ATTRIBUTE_GUID:
      return IsEqualGUID(guid, other.guid) != 0;
    case MF_ATTRIBUTE_STRING:
      return text == other.text;
    case MF_ATTRIBUTE_BLOB:
      return blob == other.blob;
    case MF_ATTRIBUTE_IUNKNOWN:
      return unknown.get() == other.unknown.get();
  }
  return false;
}

HRESULT toPropVariant(const AttributeValue& value, PROPVARIANT* out) {
  PROPVARIANT v{};
  v.vt = value.type;
  switch (value.type) {
    case MF_ATTRIBUTE_UINT32:
      v.ulVal = static_cast<ULONG>(value.integer);
      break;
    case MF_ATTRIBUTE_UINT64:
      v.uhVal = value.integer;
      break;
    case MF_ATTRIBUTE_DOUBLE:
      v.dblVal = value.real;
      break;
    case MF_ATTRIBUTE_GUID:
      v.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(GUID)));
      if (!v.puuid) return E_OUTOFMEMORY;
      *v.puuid = value.guid;
      break;
    case MF_ATTRIBUTE_STRING: {
      const SIZE_T bytes = (value.text.size() + 1) * sizeof(WCHAR);
      v.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
      if (!v.pwszVal) return E_OUTOFMEMORY;
      std::memcpy(v.pwszVal, value.text.c_str(), bytes);
      break;
    }
    case MF_ATTRIBUTE_BLOB:
      v.caub.cElems = static_cast<ULONG>(value.blob.size());
      v.caub.pElems =
          static_cast<UCHAR*>(CoTaskMemAlloc(value.blob.empty() ? 1 : value.blob.size()));
      if (!v.caub.pElems) return E_OUTOFMEMORY;
      if (!value.blob.empty()) std::memcpy(v.caub.pElems, value.blob.data(), value.blob.size());
      break;
    case MF_ATTRIBUTE_IUNKNOWN:
      v.punkVal = value.unknown.copy();
      break;
  }
  *out = v;
  return S_OK;
}

HRESULT fromPropVariant(const PROPVARIANT& in, AttributeValue* out) {
  AttributeValue v;
  switch (in.vt) {
    case VT_UI4:
      v.type = MF_ATTRIBUTE_UINT32;
      v.integer = in.ulVal;
      break;
    case VT_UI8:
      v.type = MF_ATTRIBUTE_UINT64;
      v.integer = in.uhVal;
      break;
    case VT_R8:
      v.type = MF_ATTRIBUTE_DOUBLE;
      v.real = in.dblVal;
      break;
    case VT_CLSID:
      if (!in.puuid) return E_POINTER;
      v.type = MF_ATTRIBUTE_GUID;
      v.guid = *in.puuid;
      break;
    case VT_LPWSTR:
      if (!in.pwszVal) return E_POINTER;
      v.type = MF_ATTRIBUTE_STRING;
      v.text = in.pwszVal;
      break;
    case VT_VECTOR | VT_UI1:
      if (!in.caub.pElems && in.caub.cElems != 0) return E_POINTER;
      v.type = MF_ATTRIBUTE_BLOB;
      v.blob.assign(in.caub.pElems, in.caub.pElems + in.caub.cElems);
      break;
    case VT_UNKNOWN:
      if (!in.punkVal) return E_POINTER;
      v.type = MF_ATTRIBUTE_IUNKNOWN;
      v.unknown = ComPtr<IUnknown>(in.punkVal);
      break;
    default:
      return MF_E_INVALIDTYPE;
  }
  *out = std::move(v);
  return S_OK;
}

const AttributeValue* AttributeStore::find(REFGUID key) const {
  for (const Item& item : items_)
    if (IsEqualGUID(item.first, key)) return &item.second;
  return nullptr;
}

HRESULT AttributeStore::put(REFGUID key, AttributeValue value) {
  RecursiveMutexLock lock(mutex_);
  for (Item& item : items_) {
    if (IsEqualGUID(item.first, key)) {
      // A replaced value keeps the item's place in the order.
      item.second = std::move(value);
      return S_OK;
    }
  }
  items_.emplace_back(key, std::move(value));
  return S_OK;
}

// Inlined into its callers, all here: a sample's attributes are written through it every frame.
[[gnu::always_inline]] inline AttributeValue& AttributeStore::scalarSlot(
    REFGUID key, MF_ATTRIBUTE_TYPE type, ComPtr<IUnknown>* replaced) {
  for (Item& item : items_) {
    if (IsEqualGUID(item.first, key)) {
      AttributeValue& value = item.second;
      value.integer = 0;
      value.real = 0;
      value.guid = GUID_NULL;
      if (!value.text.empty()) value.text = std::u16string();
      if (!value.blob.empty()) value.blob = std::vector<UINT8>();
      *replaced = std::move(value.unknown);
      value.type = type;
      return value;
    }
  }
  // Built in place: a sample's per-frame values cost no record built, moved and destroyed.
  AttributeValue& value =
      items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>())
          .second;
  value.type = type;
  return value;
}

HRESULT AttributeStore::typed(REFGUID key, MF_ATTRIBUTE_TYPE type,
                              const AttributeValue** value) const {
  const AttributeValue* found = find(key);
  if (!found) return MF_E_ATTRIBUTENOTFOUND;
  if (found->type != type) return MF_E_INVALIDTYPE;
  *value = found;
  return S_OK;
}

template <class T, class Read>
HRESULT AttributeStore::readTyped(REFGUID key, MF_ATTRIBUTE_TYPE type, T* out, Read read) const {
  if (!out) return E_POINTER;
  RecursiveMutexLock lock(mutex_);
  const AttributeValue* found = nullptr;
  const HRESULT hr = typed(key, type, &found);
  if (SUCCEEDED(hr)) *out = read(*found);
  return hr;
}

// GetItem: a copy of the value in *value (which may be null to ask only whether the key exists).
// MF_E_ATTRIBUTENOTFOUND when absent; E_OUTOFMEMORY when the copy cannot be allocated.
HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) {
  RecursiveMutexLock lock(mutex_);
  const AttributeValue* found = find(key);
  if (!found) return MF_E_ATTRIBUTENOTFOUND;
  return value ? toPropVariant(*found, value) : S_OK;
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  if (!type) return E_POINTER;
  RecursiveMutexLock lock(mutex_);
  const AttributeValue* found = find(key);
  if (!found) return MF_E_ATTRIBUTENOTFOUND;
  *type = found->type;
  return S_OK;
}

// CompareItem: *result is TRUE when the key exists with this type and value; a missing key or
// another type is FALSE, not a failure.
HRESULT AttributeStore::CompareItem(REFGUID key, const PROPVARIANT& value, BOOL* result) {
  if (!result) return E_POINTER;
  AttributeValue theirs;
  const HRESULT hr = fromPropVariant(value, &theirs);
  RecursiveMutexLock lock(mutex_);
  const AttributeValue* found = find(key);
  *result = SUCCEEDED(hr) && found && *found == theirs;
  return S_OK;
}

namespace {

// Whether every item of `items` is in `other` with an equal value.
bool allIn(const std::vector<std::pair<GUID, AttributeValue>>& items, IMFAttributes* other) {
  for (const auto& [key, value] : items) {
    PROPVARIANT v{};
    if (FAILED(toPropVariant(value, &v))) return false;
    BOOL same = FALSE;
    const HRESULT hr = other->CompareItem(key, v, &same);
    PropVariantClear(&v);
    if (FAILED(hr) || !same) return false;
  }
  return true;
}

// The items of an attribute store reached only through its interface.
std::vector<std::pair<GUID, AttributeValue>> itemsOf(IMFAttributes* attributes) {
  std::vector<std::pair<GUID, AttributeValue>> items;
  UINT32 count = 0;
  if (FAILED(attributes->GetCount(&count))) return items;
  for (UINT32 i = 0; i < count; ++i) {
    GUID key{};
    PROPVARIANT v{};
    if (FAILED(attributes->GetItemByIndex(i, &key, &v))) break;
    AttributeValue value;
    if (SUCCEEDED(fromPropVariant(v, &value))) items.emplace_back(key, std::move(value));
    PropVariantClear(&v);
  }
  return items;
}

}  // namespace

// Compare: *result tells whether the two stores match in the published sense of matchType (our
// items all in theirs, theirs all in ours, both, equal where both have the key, or the smaller
// store's items all in the other). E_INVALIDARG for an unknown match type. Our items are copied
// first, so comparing two stores from two threads at once cannot deadlock.
HRESULT AttributeStore::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                                BOOL* result) {
  if (!theirs || !result) return E_POINTER;
  const auto ours = snapshot();
  const auto other = itemsOf(theirs);
  auto ourItemsInTheirs = [&] { return allIn(ours, theirs); };
  auto theirItemsInOurs = [&] {
    for (const auto& [key, value] : other) {
      const AttributeValue* mine = nullptr;
      for (const auto& item : ours)
        if (IsEqualGUID(item.first, key)) mine = &item.second;
      if (!mine || !(*mine == value)) return false;
    }
    return true;
  };
  bool match = false;
  switch (matchType) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
      match = ourItemsInTheirs();
      break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
      match = theirItemsInOurs();
      break;
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
      match = ours.size() == other.size() && ourItemsInTheirs();
      break;
    case MF_ATTRIBUTES_MATCH_INTERSECTION:
      match = true;
      for (const auto& [key, value] : ours)
        for (const auto& item : other)
          if (IsEqualGUID(item.first, key) && !(item.second == value)) match = false;
      break;
    case MF_ATTRIBUTES_MATCH_SMALLER:
      match = ours.size() <= other.size() ? ourItemsInTheirs() : theirItemsInOurs();
      break;
    default:
      return E_INVALIDARG;
  }
  *result = match ? TRUE : FALSE;
  return S_OK;
}

// The typed getters: MF_E_ATTRIBUTENOTFOUND when the key is absent, MF_E_INVALIDTYPE when it
// holds another type, E_POINTER for a null out-pointer.
HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) {
  return readTyped(key, MF_ATTRIBUTE_UINT32, value,
                   [](const AttributeValue& v) { return static_cast<UINT32>(v.integer); });
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) {
  return readTyped(key, MF_ATTRIBUTE_UINT64, value,
                   [](const AttributeValue& v) { return v.integer; });
}

HRESULT AttributeStore::GetDouble(REFGUID key, double* value) {
  return readTyped(key, MF_ATTRIBUTE_DOUBLE, value, [](const AttributeValue& v) { return v.real; });
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) {
  return readTyped(key, MF_ATTRIBUTE_GUID, value, [](const AttributeValue& v) { return v.guid; });
}

// GetStringLength: characters without the terminator.
HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length) {
  return readTyped(key, MF_ATTRIBUTE_STRING, length,
                   [](const AttributeValue& v) { return static_cast<UINT32>(v.text.size()); });
}

// GetString: copies the string and its terminator into a caller's buffer of `capacity`
// characters; *length (optional) receives the characters without the terminator. A buffer too
// small for both is HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) (E_NOT_SUFFICIENT_BUFFER, the
// same value as STRSAFE_E_INSUFFICIENT_BUFFER) and nothing is written.
HRESULT AttributeStore::GetString(REFGUID key, LPWSTR buffer, UINT32 capacity, UINT32* length) {
  if (!buffer) return E_POINTER;
  RecursiveMutexLock lock(mutex_);
  const AttributeValue* found = nullptr;
  const HRESULT hr = typed(key, MF_ATTRIBUTE_STRING, &found);
  if (FAILED(hr)) return hr;
  const std::u16string& text = found->text;
  if (UINT64{capacity} < text.size() + 1) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  if (length) *length = static_cast<UINT32>(text.size());
  return S_OK;
}

// GetAllocatedString: a copy in task memory (the caller frees it with CoTaskMemFree) and its
// length without the terminator; both out-pointers are required.
HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) {
  if (!text || !length) return E_POINTER;
  RecursiveMutexLock lock(mutex_);
  const AttributeValue* found = nullptr;
  const HRESULT hr = typed(key, MF_ATTRIBUTE_STRING, &found);
  if (FAILED(hr)) return hr;
  const SIZE_T bytes = (found->text.size() + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, found->text.c_str(), bytes);
  *text = copy;
  *length = static_cast<UINT32>(found->text.size());
  return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size) {
  return readTyped(key, MF_ATTRIBUTE_BLOB, size,
                   [](const AttributeValue& v) { return static_cast<UINT32>(v.blob.size()); });
}

// GetBlob: copies the bytes into a caller's buffer of `capacity` bytes; *size (optional) receives
// their number. E_NOT_SUFFICIENT_BUFFER when the buffer is smaller, nothing written.
HRESULT AttributeStore::GetBlob(REFGUID key, UINT8* buffer, UINT32 capacity, UINT32* size) {
  if (!buffer) return E_POINTER;
  RecursiveMutexLock lock(mutex_);
  const AttributeValue* found = nullptr;
  const HRESULT hr = typed(key, MF_ATTRIBUTE_BLOB, &found);
  if (FAILED(hr)) return hr;
  if (capacity < found->blob.size()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  if (!found->blob.empty()) std::memcpy(buffer, found->blob.data(), found->blob.size());
  if (size) *size = static_cast<UINT32>(found->blob.size());
  return S_OK;
}

// GetAllocatedBlob: a copy in task memory (freed with CoTaskMemFree) and its size.
HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
  if (!buffer || !size) return E_POINTER;
  RecursiveMutexLock lock(mutex_);
  const AttributeValue* found = nullptr;
  const HRESULT hr = typed(key, MF_ATTRIBUTE_BLOB, &found);
  if (FAILED(hr)) return hr;
  auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(found->blob.empty() ? 1 : found->blob.size()));
  if (!copy) return E_OUTOFMEMORY;
  if (!found->blob.empty()) std::memcpy(copy, found->blob.data(), found->blob.size());
  *buffer = copy;
  *size = static_cast<UINT32>(found->blob.size());
  return S_OK;
}

// GetUnknown: the stored object queried for riid (E_NOINTERFACE from the object when it lacks it).
HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IUnknown> object;
  {
    RecursiveMutexLock lock(mutex_);
    const AttributeValue* found = nullptr;
    const HRESULT hr = typed(key, MF_ATTRIBUTE_IUNKNOWN, &found);
    if (FAILED(hr)) return hr;
    object = found->unknown;
  }
  // Queried outside the lock: the object's QueryInterface may call back into this store.
  return object->QueryInterface(riid, ppv);
}

// SetItem: stores a copy of a PROPVARIANT of one of the seven attribute types; MF_E_INVALIDTYPE
// for any other type.
HRESULT AttributeStore::SetItem(REFGUID key, const PROPVARIANT& value) {
  AttributeValue v;
  const HRESULT hr = fromPropVariant(value, &v);
  if (FAILED(hr)) return hr;
  return put(key, std::move(v));
}

// DeleteItem: S_OK also when the key is absent.
HRESULT AttributeStore::DeleteItem(REFGUID key) {
  ComPtr<IUnknown> released;  // released after the lock is dropped
  RecursiveMutexLock lock(mutex_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (IsEqualGUID(it->first, key)) {
      released = std::move(it->second.unknown);
      items_.erase(it);
      break;
    }
  }
  return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
  std::vector<Item> released;
  RecursiveMutexLock lock(mutex_);
  released.swap(items_);
  return S_OK;
}

// The object is at count 0, so no other thread can reach the store (the count's release ordered
// their accesses before this): its lock is not taken, and a LockStore still held means the
// object was released by a thread that holds it.
bool AttributeStore::clearForReuse() ZUL_NO_THREAD_SAFETY_ANALYSIS {
  if (storeLocks_ != 0) return false;
  items_.clear();
  return true;
}

template <class Write>
void AttributeStore::writeScalar(REFGUID key, MF_ATTRIBUTE_TYPE type, Write write) {
  ComPtr<IUnknown> replaced;  // released after the lock, when nothing here is touched any more
  RecursiveMutexLock lock(mutex_);
  write(scalarSlot(key, type, &replaced));
}

void AttributeStore::setScalars(const Scalar* values, size_t count) {
  constexpr size_t kBatch = 4;
  for (size_t first = 0; first < count; first += kBatch) {
    ComPtr<IUnknown> replaced[kBatch];  // released after the lock, as by each setter
    RecursiveMutexLock lock(mutex_);
    for (size_t i = first; i < count && i < first + kBatch; ++i) {
      const UINT64 value = values[i].type == MF_ATTRIBUTE_UINT32
                               ? UINT64{static_cast<UINT32>(values[i].value)}
                               : values[i].value;
      scalarSlot(values[i].key, values[i].type, &replaced[i - first]).integer = value;
    }
  }
}

HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) {
  writeScalar(key, MF_ATTRIBUTE_UINT32, [value](AttributeValue& v) { v.integer = value; });
  return S_OK;
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) {
  writeScalar(key, MF_ATTRIBUTE_UINT64, [value](AttributeValue& v) { v.integer = value; });
  return S_OK;
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value) {
  writeScalar(key, MF_ATTRIBUTE_DOUBLE, [value](AttributeValue& v) { v.real = value; });
  return S_OK;
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) {
  writeScalar(key, MF_ATTRIBUTE_GUID, [&value](AttributeValue& v) { v.guid = value; });
  return S_OK;
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value) {
  if (!value) return E_POINTER;
  AttributeValue v;
  v.type = MF_ATTRIBUTE_STRING;
  v.text = value;
  return put(key, std::move(v));
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
  if (!buffer && size != 0) return E_POINTER;
  AttributeValue v;
  v.type = MF_ATTRIBUTE_BLOB;
  if (size != 0) v.blob.assign(buffer, buffer + size);
  return put(key, std::move(v));
}

// SetUnknown: holds a reference on the object until the item is replaced or deleted.
HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) {
  if (!value) return E_POINTER;
  AttributeValue v;
  v.type = MF_ATTRIBUTE_IUNKNOWN;
  v.unknown = ComPtr<IUnknown>(value);
  return put(key, std::move(v));
}

// LockStore: blocks every other thread's use of the store until UnlockStore; the locking thread
// may go on using it, and may lock it again (each lock needs one UnlockStore). The lock outlives
// the call, which the analysis cannot follow; here and in UnlockStore it takes the code on trust.
HRESULT AttributeStore::LockStore() ZUL_NO_THREAD_SAFETY_ANALYSIS {
  mutex_.lock();
  ++storeLocks_;
  return S_OK;
}

// UnlockStore: undoes one LockStore of this thread; E_UNEXPECTED when this thread holds none.
HRESULT AttributeStore::UnlockStore() ZUL_NO_THREAD_SAFETY_ANALYSIS {
  // tryLock succeeds only when the store is free or held by this thread.
  if (!mutex_.tryLock()) return E_UNEXPECTED;
  if (storeLocks_ == 0) {
    mutex_.unlock();
    return E_UNEXPECTED;
  }
  --storeLocks_;
  mutex_.unlock();
  mutex_.unlock();
  return S_OK;
}

HRESULT AttributeStore::GetCount(UINT32* count) {
  if (!count) return E_POINTER;
  RecursiveMutexLock lock(mutex_);
  *count = static_cast<UINT32>(items_.size());
  return S_OK;
}

// GetItemByIndex: items in the order they were first set; E_INVALIDARG past the end. *value may
// be null.
HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
  if (!key) return E_POINTER;
  RecursiveMutexLock lock(mutex_);
  if (index >= items_.size()) return E_INVALIDARG;
  const Item& item = items_[index];
  if (value) {
    const HRESULT hr = toPropVariant(item.second, value);
    if (FAILED(hr)) return hr;
  }
  *key = item.first;
  return S_OK;
}

// CopyAllItems: replaces every item of the destination with a copy of ours.
HRESULT AttributeStore::CopyAllItems(IMFAttributes* destination) {
  if (!destination) return E_POINTER;
  const auto items = snapshot();
  HRESULT hr = destination->DeleteAllItems();
  for (const auto& [key, value] : items) {
    if (FAILED(hr)) break;
    PROPVARIANT v{};
    hr = toPropVariant(value, &v);
    if (SUCCEEDED(hr)) hr = destination->SetItem(key, v);
    PropVariantClear(&v);
  }
  return hr;
}

std::vector<std::pair<GUID, AttributeValue>> AttributeStore::snapshot() const {
  RecursiveMutexLock lock(mutex_);
  return items_;
}

}  // namespace zul::platform
