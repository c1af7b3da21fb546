// The capture graph builder: finds a capture filter's pins and the interfaces on them.
#include <new>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>

#include "com/class_registry.h"
#include "dshow/dshow_internal.h"
#include "faults/faults.h"
#include "objects/object.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

const WCHAR* cameraOf(IBaseFilter* filter) {
  const Camera* camera = captureFilterCamera(filter);
  return camera != nullptr ? camera->identity().friendlyName.c_str() : nullptr;
}

// True when the pin's category (AMPROPSETID_Pin through IKsPropertySet) is `category`.
bool pinHasCategory(IPin* pin, const GUID& category) {
  ComPtr<IKsPropertySet> properties;
  if (FAILED(ComPtr<IPin>(pin).as(&properties))) return false;
  GUID pinCategory = GUID_NULL;
  DWORD returned = 0;
  if (FAILED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &pinCategory,
                             sizeof(pinCategory), &returned)))
    return false;
  return IsEqualGUID(pinCategory, category);
}

// True when the pin can give media of the major type: a pin of this platform's capture filters
// gives video only; another filter's pin is asked with QueryAccept.
bool pinGivesType(IPin* pin, IBaseFilter* filter, const GUID& majorType) {
  if (captureFilterCamera(filter) != nullptr) return IsEqualGUID(majorType, MEDIATYPE_Video);
  AM_MEDIA_TYPE type = {};
  type.majortype = majorType;
  type.subtype = GUID_NULL;
  return pin->QueryAccept(&type) == S_OK;
}

// The num-th (0-based) pin of the filter that matches; E_FAIL when there is none.
HRESULT findPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* category,
                const GUID* type, int num, IPin** found) {
  *found = nullptr;
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.put());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> pin;
  ULONG fetched = 0;
  while (pins->Next(1, pin.put(), &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION pinDirection;
    if (FAILED(pin->QueryDirection(&pinDirection)) || pinDirection != direction) continue;
    if (category != nullptr && !pinHasCategory(pin.get(), *category)) continue;
    if (type != nullptr && !pinGivesType(pin.get(), filter, *type)) continue;
    if (num-- > 0) continue;
    *found = pin.detach();
    return S_OK;
  }
  return E_FAIL;
}

class CaptureGraphBuilder final : public Object<ICaptureGraphBuilder2> {
 public:
  // Uses pfg as the graph for later operations (a reference is kept). E_POINTER; E_UNEXPECTED
  // when a graph was already given or made.
  HRESULT SetFiltergraph(IGraphBuilder* pfg) override {
    if (pfg == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    if (graph_) return E_UNEXPECTED;
    graph_ = ComPtr<IGraphBuilder>(pfg);
    return S_OK;
  }
  // The graph (new reference); without one, a new filter graph is made and kept. E_POINTER;
  // the failure of creating the graph.
  HRESULT GetFiltergraph(IGraphBuilder** ppfg) override {
    if (ppfg == nullptr) return E_POINTER;
    *ppfg = nullptr;
    MutexLock lock(mutex_);
    if (!graph_) {
      const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IGraphBuilder, graph_.putVoid());
      if (FAILED(hr)) return hr;
    }
    *ppfg = graph_.copy();
    return S_OK;
  }
  // The platform writes no capture files: E_NOTIMPL for the file operations and stream rendering.
  HRESULT SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter** ppf,
                            IFileSinkFilter** ppSink) override {
    if (ppf != nullptr) *ppf = nullptr;
    if (ppSink != nullptr) *ppSink = nullptr;
    return E_NOTIMPL;
  }
  HRESULT RenderStream(const GUID*, const GUID*, IUnknown*, IBaseFilter*, IBaseFilter*) override {
    return E_NOTIMPL;
  }
  HRESULT ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*,
                        WORD, WORD) override {
    return E_NOTIMPL;
  }
  HRESULT AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
  HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override {
    return E_NOTIMPL;
  }

  // Fault point "ICaptureGraphBuilder2::FindInterface" (by the filter's camera). Finds riid:
  //   pCategory null          on the filter itself, then on its pins
  //   a pin category          on the filter itself, then on its first output pin of that category
  //                           (and, when pType is not null, of that major type); the pin is not
  //                           connected to anything downstream, so the search ends there
  //   LOOK_UPSTREAM_ONLY / LOOK_DOWNSTREAM_ONLY   on the filter's input / output pins only
  // Results: S_OK with a new reference in *ppint; E_POINTER for a null pf or ppint;
  // E_NOINTERFACE when the filter lacks riid and has no output pin of the category and type;
  // E_FAIL when nothing searched offers riid. (The documentation names both failures without
  // saying which is which; these are the answers of Wine's builder.)
  // Any thread.
  HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                        void** ppint) override {
    if (ppint != nullptr) *ppint = nullptr;
    if (const HRESULT fault =
            injectedFault("ICaptureGraphBuilder2::FindInterface", pf ? cameraOf(pf) : nullptr);
        FAILED(fault))
      return fault;
    if (pf == nullptr || ppint == nullptr) return E_POINTER;
    const bool upstream = pCategory && IsEqualGUID(*pCategory, LOOK_UPSTREAM_ONLY);
    const bool downstream = pCategory && IsEqualGUID(*pCategory, LOOK_DOWNSTREAM_ONLY);
    if (!upstream && !downstream) {
      if (SUCCEEDED(pf->QueryInterface(riid, ppint))) return S_OK;
    }
    if (pCategory != nullptr && !upstream && !downstream) {
      ComPtr<IPin> pin;
      if (FAILED(findPin(pf, PINDIR_OUTPUT, pCategory, pType, 0, pin.put()))) return E_NOINTERFACE;
      return SUCCEEDED(pin->QueryInterface(riid, ppint)) ? S_OK : E_FAIL;
    }
    // Every pin (or those of the one direction).
    for (PIN_DIRECTION direction : {PINDIR_INPUT, PINDIR_OUTPUT}) {
      if ((upstream && direction != PINDIR_INPUT) || (downstream && direction != PINDIR_OUTPUT))
        continue;
      for (int n = 0;; ++n) {
        ComPtr<IPin> pin;
        if (FAILED(findPin(pf, direction, nullptr, pType, n, pin.put()))) break;
        if (SUCCEEDED(pin->QueryInterface(riid, ppint))) return S_OK;
      }
    }
    return E_FAIL;
  }

  // The num-th pin (0-based) of pSource (a filter, or a pin that is returned itself when it
  // matches) with the direction, category and major type asked for; fUnconnected asks for an
  // unconnected pin (every pin of this platform is). E_POINTER; E_FAIL when none matches.
  HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                  BOOL, int num, IPin** ppPin) override {
    if (pSource == nullptr || ppPin == nullptr) return E_POINTER;
    *ppPin = nullptr;
    ComPtr<IBaseFilter> filter;
    if (SUCCEEDED(pSource->QueryInterface(IID_IBaseFilter, filter.putVoid())))
      return findPin(filter.get(), pindir, pCategory, pType, num, ppPin);
    ComPtr<IPin> pin;
    if (FAILED(pSource->QueryInterface(IID_IPin, pin.putVoid()))) return E_FAIL;
    PIN_DIRECTION direction;
    if (num != 0 || FAILED(pin->QueryDirection(&direction)) || direction != pindir) return E_FAIL;
    if (pCategory != nullptr && !pinHasCategory(pin.get(), *pCategory)) return E_FAIL;
    *ppPin = pin.detach();
    return S_OK;
  }

 private:
  Mutex mutex_;
  ComPtr<IGraphBuilder> graph_ ZUL_GUARDED_BY(mutex_);
};

HRESULT createCaptureGraphBuilder(REFIID riid, void** ppv) {
  auto* builder = new (std::nothrow) CaptureGraphBuilder();
  if (builder == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = builder->QueryInterface(riid, ppv);
  builder->Release();
  return hr;
}

[[maybe_unused]] const bool kRegistered =
    registerClass(CLSID_CaptureGraphBuilder2, createCaptureGraphBuilder);

}  // namespace
}  // namespace zul::platform
