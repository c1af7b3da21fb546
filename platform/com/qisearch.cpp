// QISearch: QueryInterface from a table of interface offsets.
#include <zulplatform/com.h>

// Answers riid for the object `that` from pqit, a table ended by an entry with a null piid: the
// entry whose IID equals riid, or the first entry for IID_IUnknown. The interface found is at
// `that` + dwOffset and is AddRef'ed through itself.
//   S_OK           *ppv is the interface
//   E_NOINTERFACE  no entry matches; *ppv is null
//   E_POINTER      ppv is null
// Context: any thread (reads the table only).
HRESULT QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (that == nullptr || pqit == nullptr || pqit->piid == nullptr) return E_NOINTERFACE;
  const QITAB* found = nullptr;
  if (IsEqualIID(riid, IID_IUnknown)) {
    found = pqit;
  } else {
    for (const QITAB* entry = pqit; entry->piid != nullptr; ++entry) {
      if (IsEqualIID(riid, *entry->piid)) {
        found = entry;
        break;
      }
    }
  }
  if (found == nullptr) return E_NOINTERFACE;
  auto* unknown = reinterpret_cast<IUnknown*>(static_cast<char*>(that) + found->dwOffset);
  unknown->AddRef();
  *ppv = unknown;
  return S_OK;
}
