// The filter graph manager: holds filters under unique names and runs, pauses and stops them
// together. The platform has no renderers or transforms, so it builds no connections itself.
#include <new>
#include <string>
#include <vector>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>
#include <zulplatform/strings.h>

#include "com/class_registry.h"
#include "dshow/dshow_internal.h"
#include "faults/faults.h"
#include "objects/object.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

class FilterGraph final : public Object<IGraphBuilder, IMediaControl> {
 public:
  ~FilterGraph() override {
    for (Entry& entry : filters_) entry.filter->JoinFilterGraph(nullptr, nullptr);
  }

  // Fault point "IGraphBuilder::QueryInterface"; otherwise IUnknown, IFilterGraph, IGraphBuilder,
  // IDispatch and IMediaControl. E_POINTER; E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (const HRESULT fault = injectedFault("IGraphBuilder::QueryInterface"); FAILED(fault)) {
      if (ppv) *ppv = nullptr;
      return fault;
    }
    return Object::QueryInterface(riid, ppv);
  }

  // ---- IFilterGraph ----

  // Adds the filter (the graph holds a reference) under pName, or a generated name, and tells the
  // filter with JoinFilterGraph. A name already in use gets a number appended and the result is
  // VFW_S_DUPLICATE_NAME. E_POINTER; E_INVALIDARG for a filter already in the graph;
  // VFW_E_NOT_STOPPED while running or paused; the filter's JoinFilterGraph failure;
  // E_OUTOFMEMORY. Any thread.
  HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
    if (pFilter == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    for (const Entry& entry : filters_)
      if (entry.filter.get() == pFilter) return E_INVALIDARG;
    HRESULT result = S_OK;
    try {
      std::u16string name = pName != nullptr ? std::u16string(pName) : u"Filter";
      if (pName == nullptr || findLocked(name) != nullptr) {
        const std::u16string base = name;
        unsigned n = 1;
        do {
          name = base + u" " + numberText(n++);
        } while (findLocked(name) != nullptr);
        if (pName != nullptr) result = VFW_S_DUPLICATE_NAME;
      }
      const HRESULT joined = pFilter->JoinFilterGraph(this, name.c_str());
      if (FAILED(joined)) return joined;
      filters_.push_back({ComPtr<IBaseFilter>(pFilter), std::move(name)});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return result;
  }
  // Takes the filter out (JoinFilterGraph with null) and releases it. E_POINTER; VFW_E_NOT_FOUND
  // for a filter that is not in the graph; VFW_E_NOT_STOPPED while running or paused.
  HRESULT RemoveFilter(IBaseFilter* pFilter) override {
    if (pFilter == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (it->filter.get() == pFilter) {
        pFilter->JoinFilterGraph(nullptr, nullptr);
        filters_.erase(it);
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  }
  // Filter enumeration objects are not provided: E_NOTIMPL.
  HRESULT EnumFilters(IEnumFilters** ppEnum) override {
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  // The filter of that name (new reference). E_POINTER; VFW_E_NOT_FOUND.
  HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
    if (pName == nullptr || ppFilter == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    *ppFilter = nullptr;
    try {
      const Entry* entry = findLocked(pName);
      if (entry == nullptr) return VFW_E_NOT_FOUND;
      *ppFilter = entry->filter.copy();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // No filter of this platform accepts pin connections: E_NOTIMPL for the connection methods.
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  // The graph runs without a reference clock: S_OK.
  HRESULT SetDefaultSyncSource() override { return S_OK; }

  // ---- IGraphBuilder ----

  HRESULT Connect(IPin*, IPin*) override { return E_NOTIMPL; }
  HRESULT Render(IPin*) override { return E_NOTIMPL; }
  HRESULT RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** ppFilter) override {
    if (ppFilter != nullptr) *ppFilter = nullptr;
    return E_NOTIMPL;
  }
  // No log is written: S_OK.
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  // Nothing runs in the background to abort: S_OK.
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }

  // ---- IDispatch (no type information) ----

  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo != nullptr) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IMediaControl ----

  // Run, Pause and Stop change every filter's state and the graph's; the first filter failure is
  // returned (the others still change). Any thread.
  HRESULT Run() override { return changeState(State_Running); }
  HRESULT Pause() override { return changeState(State_Paused); }
  HRESULT Stop() override { return changeState(State_Stopped); }
  // The graph's state (as OAFilterState). E_POINTER.
  HRESULT GetState(LONG, OAFilterState* pfs) override {
    if (pfs == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    *pfs = state_;
    return S_OK;
  }
  HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
  HRESULT AddSourceFilter(BSTR, IDispatch** ppUnk) override {
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_FilterCollection(IDispatch** ppUnk) override {
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_RegFilterCollection(IDispatch** ppUnk) override {
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  // Fault point "IMediaControl::StopWhenReady". Pauses the graph (so that its filters finish
  // cueing data) and then stops it; the result is the stop's.
  HRESULT StopWhenReady() override {
    if (const HRESULT fault = injectedFault("IMediaControl::StopWhenReady"); FAILED(fault))
      return fault;
    changeState(State_Paused);
    return changeState(State_Stopped);
  }

 private:
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
  };

  static std::u16string numberText(unsigned n) {
    std::u16string text;
    do {
      text.insert(text.begin(), static_cast<char16_t>(u'0' + n % 10));
      n /= 10;
    } while (n != 0);
    while (text.size() < 4) text.insert(text.begin(), u'0');
    return text;
  }
  const Entry* findLocked(const std::u16string& name) const ZUL_REQUIRES(mutex_) {
    for (const Entry& entry : filters_)
      if (entry.name == name) return &entry;
    return nullptr;
  }
  HRESULT changeState(FILTER_STATE state) {
    MutexLock lock(mutex_);
    HRESULT result = S_OK;
    for (Entry& entry : filters_) {
      HRESULT hr = state == State_Running  ? entry.filter->Run(0)
                   : state == State_Paused ? entry.filter->Pause()
                                           : entry.filter->Stop();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    state_ = state;
    return result;
  }

  Mutex mutex_;
  std::vector<Entry> filters_ ZUL_GUARDED_BY(mutex_);
  FILTER_STATE state_ ZUL_GUARDED_BY(mutex_) = State_Stopped;
};

HRESULT createFilterGraph(REFIID riid, void** ppv) {
  auto* graph = new (std::nothrow) FilterGraph();
  if (graph == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = graph->Object::QueryInterface(riid, ppv);
  graph->Release();
  return hr;
}

[[maybe_unused]] const bool kRegistered = registerClass(CLSID_FilterGraph, createFilterGraph);

}  // namespace
}  // namespace zul::platform
