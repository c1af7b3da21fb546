// COM and OLE automation: apartments, object creation, task memory, BSTR, VARIANT, PROPVARIANT,
// QISearch.
#pragma once

#include <zulplatform/types.h>

// ---- Apartments and object creation ------------------------------------------------------------

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL =
      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);

// ---- Task memory
// ---------------------------------------------------------------------------------

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// ---- GUID text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" ------------------------------------

// Writes the 38-character form and its terminator; returns the characters written including the
// terminator, or 0 when cchMax is below 39.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Parses the braced form; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);

// ---- BSTR
// ----------------------------------------------------------------------------------------

using BSTR = OLECHAR*;
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

// ---- VARIANT and PROPVARIANT
// ---------------------------------------------------------------------

using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Int-sized, as published (VARTYPE fields hold its values).
enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_BLOB = 65,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
};

struct IRecordInfo;

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wnested-anon-types"
#endif
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    void* byref;
    __extension__ struct {  // VT_RECORD, as published: it sets the variant's size (24 on 64-bit)
      PVOID pvRecord;
      IRecordInfo* pRecInfo;
    };
  };
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* pvarg);
// Frees what the variant owns (a BSTR, a reference) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* pvarg);
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);

inline constexpr HRESULT DISP_E_BADVARTYPE = HResult(0x80020008);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = HResult(0x80020005);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = HResult(0x80030057);

struct BLOB {
  ULONG cbSize;
  BYTE* pBlobData;
};
struct CAUB {
  ULONG cElems;
  UCHAR* pElems;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LONGLONG hVal;
    ULONGLONG uhVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CLSID* puuid;
    BSTR bstrVal;
    LPSTR pszVal;
    LPWSTR pwszVal;
    IUnknown* punkVal;
    BLOB blob;
    CAUB caub;
  };
};

void PropVariantInit(PROPVARIANT* pvar);
// Frees what the value owns (task memory for strings, GUIDs and byte vectors; a reference).
HRESULT PropVariantClear(PROPVARIANT* pvar);
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

// ---- QISearch
// ------------------------------------------------------------------------------------

struct QITAB {
  const IID* piid;
  DWORD dwOffset;
};
using LPCQITAB = const QITAB*;

// The offset of an interface within a class, for QITAB entries.
#define OFFSETOFCLASS(base, derived)                                                    \
  static_cast<DWORD>(reinterpret_cast<char*>(static_cast<base*>(                        \
                         reinterpret_cast<derived*>(static_cast<std::uintptr_t>(8)))) - \
                     reinterpret_cast<char*>(static_cast<std::uintptr_t>(8)))
#define QITABENT(Cthis, Ifoo) \
  { &IID_##Ifoo, OFFSETOFCLASS(Ifoo, Cthis) }

// Answers riid from a table ended by a null piid: IID_IUnknown gives the first entry. The found
// interface is AddRef'ed; otherwise *ppv is null and the result E_NOINTERFACE. E_POINTER for a
// null ppv.
HRESULT QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv);
