// VARIANT and PROPVARIANT: initialising, clearing (freeing what the value owns) and copying.
#include <cstring>
#include <new>
#include <string>

#include <zulplatform/com.h>

namespace {

// Types whose value is held inline and owns nothing.
bool isPlainVariantType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_ERROR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

template <class T>
void* copyTaskMemory(const T* source, std::size_t count) {
  void* p = CoTaskMemAlloc(count * sizeof(T));
  if (p && count) std::memcpy(p, source, count * sizeof(T));
  return p;
}

}  // namespace

// Sets the variant to VT_EMPTY without reading what it held. Context: any thread.
void VariantInit(VARIANT* pvarg) {
  if (pvarg == nullptr) return;
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

// Frees what the variant owns (VT_BSTR's string, VT_UNKNOWN's reference) and sets it to VT_EMPTY.
//   S_OK               cleared
//   DISP_E_BADVARTYPE  a type a VARIANT cannot hold; the variant is left untouched
//   E_INVALIDARG       pvarg is null
// Context: any thread.
HRESULT VariantClear(VARIANT* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  switch (pvarg->vt) {
    case VT_BSTR:
      SysFreeString(pvarg->bstrVal);
      break;
    case VT_UNKNOWN:
      if (pvarg->punkVal) pvarg->punkVal->Release();
      break;
    default:
      if (!isPlainVariantType(pvarg->vt)) return DISP_E_BADVARTYPE;
  }
  VariantInit(pvarg);
  return S_OK;
}

// Clears the destination, then makes it an independent copy of the source: a new BSTR of the same
// length, another reference on an interface.
//   S_OK               copied (also when both are the same variant)
//   DISP_E_BADVARTYPE  the source or destination holds a type a VARIANT cannot hold
//   E_OUTOFMEMORY      the string could not be copied; the destination is VT_EMPTY
//   E_INVALIDARG       a null argument
// Context: any thread.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  const VARTYPE vt = pvargSrc->vt;
  if (vt != VT_BSTR && vt != VT_UNKNOWN && !isPlainVariantType(vt)) return DISP_E_BADVARTYPE;
  if (const HRESULT hr = VariantClear(pvargDest); FAILED(hr)) return hr;
  VARIANT copy = *pvargSrc;
  if (vt == VT_BSTR && pvargSrc->bstrVal) {
    copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if (vt == VT_UNKNOWN && pvargSrc->punkVal) {
    pvargSrc->punkVal->AddRef();
  }
  *pvargDest = copy;
  return S_OK;
}

// Sets the value to VT_EMPTY without reading what it held. Context: any thread.
void PropVariantInit(PROPVARIANT* pvar) {
  if (pvar == nullptr) return;
  std::memset(pvar, 0, sizeof *pvar);
  pvar->vt = VT_EMPTY;
}

// Frees what the value owns and sets it to VT_EMPTY: task memory of VT_LPWSTR, VT_LPSTR, VT_CLSID,
// VT_BLOB and VT_VECTOR|VT_UI1; VT_BSTR's string; VT_UNKNOWN's reference.
//   S_OK                     cleared (also for a null pvar)
//   STG_E_INVALIDPARAMETER   an unknown type; the value is left untouched
// Context: any thread.
HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (pvar == nullptr) return S_OK;
  switch (pvar->vt) {
    case VT_LPWSTR:
      CoTaskMemFree(pvar->pwszVal);
      break;
    case VT_LPSTR:
      CoTaskMemFree(pvar->pszVal);
      break;
    case VT_CLSID:
      CoTaskMemFree(pvar->puuid);
      break;
    case VT_BLOB:
      CoTaskMemFree(pvar->blob.pBlobData);
      break;
    case VT_VECTOR | VT_UI1:
      CoTaskMemFree(pvar->caub.pElems);
      break;
    case VT_BSTR:
      SysFreeString(pvar->bstrVal);
      break;
    case VT_UNKNOWN:
      if (pvar->punkVal) pvar->punkVal->Release();
      break;
    default:
      if (!isPlainVariantType(pvar->vt)) return STG_E_INVALIDPARAMETER;
  }
  PropVariantInit(pvar);
  return S_OK;
}

// Makes pvarDest an independent copy of pvarSrc: strings, GUIDs, blobs and byte vectors in new task
// memory, a new BSTR, another reference on an interface. pvarDest is overwritten, not cleared
// first: clear it beforehand if it holds a value.
//   S_OK                     copied
//   STG_E_INVALIDPARAMETER   an unknown source type, or a null argument; pvarDest is VT_EMPTY
//                            when it is not null
//   E_OUTOFMEMORY            memory ran out; pvarDest is VT_EMPTY
// Context: any thread.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
  if (pvarDest == nullptr || pvarSrc == nullptr) {
    PropVariantInit(pvarDest);
    return STG_E_INVALIDPARAMETER;
  }
  if (pvarDest == pvarSrc) return S_OK;
  PROPVARIANT copy = *pvarSrc;
  bool failed = false;
  switch (pvarSrc->vt) {
    case VT_LPWSTR:
      if (pvarSrc->pwszVal) {
        const std::size_t n = std::char_traits<WCHAR>::length(pvarSrc->pwszVal) + 1;
        copy.pwszVal = static_cast<LPWSTR>(copyTaskMemory(pvarSrc->pwszVal, n));
        failed = copy.pwszVal == nullptr;
      }
      break;
    case VT_LPSTR:
      if (pvarSrc->pszVal) {
        copy.pszVal =
            static_cast<LPSTR>(copyTaskMemory(pvarSrc->pszVal, std::strlen(pvarSrc->pszVal) + 1));
        failed = copy.pszVal == nullptr;
      }
      break;
    case VT_CLSID:
      if (pvarSrc->puuid) {
        copy.puuid = static_cast<CLSID*>(copyTaskMemory(pvarSrc->puuid, 1));
        failed = copy.puuid == nullptr;
      }
      break;
    case VT_BLOB:
      if (pvarSrc->blob.pBlobData) {
        copy.blob.pBlobData =
            static_cast<BYTE*>(copyTaskMemory(pvarSrc->blob.pBlobData, pvarSrc->blob.cbSize));
        failed = copy.blob.pBlobData == nullptr;
      }
      break;
    case VT_VECTOR | VT_UI1:
      if (pvarSrc->caub.pElems) {
        copy.caub.pElems =
            static_cast<UCHAR*>(copyTaskMemory(pvarSrc->caub.pElems, pvarSrc->caub.cElems));
        failed = copy.caub.pElems == nullptr;
      }
      break;
    case VT_BSTR:
      if (pvarSrc->bstrVal) {
        copy.bstrVal = SysAllocStringLen(pvarSrc->bstrVal, SysStringLen(pvarSrc->bstrVal));
        failed = copy.bstrVal == nullptr;
      }
      break;
    case VT_UNKNOWN:
      if (pvarSrc->punkVal) pvarSrc->punkVal->AddRef();
      break;
    default:
      if (!isPlainVariantType(pvarSrc->vt)) {
        PropVariantInit(pvarDest);
        return STG_E_INVALIDPARAMETER;
      }
  }
  if (failed) {
    PropVariantInit(pvarDest);
    return E_OUTOFMEMORY;
  }
  *pvarDest = copy;
  return S_OK;
}
