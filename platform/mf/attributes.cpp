// MFCreateAttributes: a bare attribute store.
#include <new>

#include <zulplatform/mf.h>

#include "faults/faults.h"
#include "mf/attribute_store.h"
#include "mf/media_type.h"

namespace zul::platform {
namespace {

constexpr SetterFaults kSetterFaults{"IMFAttributes::SetItem",   "IMFAttributes::SetUINT32",
                                     "IMFAttributes::SetUINT64", "IMFAttributes::SetDouble",
                                     "IMFAttributes::SetGUID",   "IMFAttributes::SetString",
                                     "IMFAttributes::SetBlob",   "IMFAttributes::SetUnknown"};

class AttributesObject final : public Attributes<IMFAttributes> {
 public:
  AttributesObject() : Attributes(&kSetterFaults) {}
};

}  // namespace

HRESULT createAttributes(IMFAttributes** out) {
  if (!out) return E_POINTER;
  auto* attributes = new (std::nothrow) AttributesObject();
  if (!attributes) return E_OUTOFMEMORY;
  *out = attributes;
  return S_OK;
}

}  // namespace zul::platform

// MFCreateAttributes: an empty store; the initial size is only a hint. E_POINTER for a null
// out-pointer; a fault point "MFCreateAttributes" can make it fail, and one per setter
// ("IMFAttributes::SetGUID") the store's setters.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
  if (!ppMFAttributes) return E_POINTER;
  if (const HRESULT hr = zul::platform::injectedFault("MFCreateAttributes"); FAILED(hr)) return hr;
  return zul::platform::createAttributes(ppMFAttributes);
}
