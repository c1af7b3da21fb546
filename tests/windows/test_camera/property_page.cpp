// The test camera's property page. It shows one line of text naming the filter it was given and,
// since the tests run where nobody can press a button, closes its frame as soon as it is shown,
// as Cancel would; each filter handed to a page and each showing is recorded for the tests.
#include <new>
#include <windows.h>

#include <dshow.h>
#include <olectl.h>
#include <strsafe.h>

#include "objects.h"

namespace zul::test_camera {
namespace {

constexpr wchar_t kTitle[] = L"Zul Test Camera";
constexpr SIZE kPageSize = {240, 80};

class PropertyPage final : public SingleInterfaceObject<IPropertyPage, PropertyPage> {
 public:
  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
    if (site != nullptr) site->AddRef();
    if (site_ != nullptr) site_->Release();
    site_ = site;
    return S_OK;
  }
  // A static text child of the frame's window; the frame is asked to close (WM_CLOSE to its
  // top-level window) once its message loop runs.
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
    if (rect == nullptr) return E_POINTER;
    if (filter_ == nullptr) return E_UNEXPECTED;
    FILTER_INFO info;
    if (FAILED(filter_->QueryFilterInfo(&info))) return E_UNEXPECTED;
    if (info.pGraph != nullptr) info.pGraph->Release();
    window_ = CreateWindowExW(0, L"STATIC", info.achName, WS_CHILD, rect->left, rect->top,
                              rect->right - rect->left, rect->bottom - rect->top, parent, nullptr,
                              module, nullptr);
    if (window_ == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    notePageShown(info.achName);
    const HWND frame = GetAncestor(parent, GA_ROOT);
    PostMessageW(frame != nullptr ? frame : parent, WM_CLOSE, 0, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Deactivate() override {
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
    return S_OK;
  }
  // The title and size, the title in task memory for the frame to free.
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = taskString(kTitle);
    if (info->pszTitle == nullptr) return E_OUTOFMEMORY;
    info->size = kPageSize;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
  }
  // The first object that is a filter is the one shown; none (count 0) lets it go.
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
    if (filter_ != nullptr) filter_->Release();
    filter_ = nullptr;
    if (count == 0) return S_OK;
    if (objects == nullptr) return E_POINTER;
    for (ULONG i = 0; i < count && filter_ == nullptr; ++i) {
      if (objects[i] != nullptr)
        (void)objects[i]->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter_));
    }
    if (filter_ == nullptr) return E_NOINTERFACE;
    notePageGiven();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Show(UINT command) override {
    if (window_ != nullptr) ShowWindow(window_, command);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
    if (rect == nullptr) return E_POINTER;
    if (window_ != nullptr)
      MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                 TRUE);
    return S_OK;
  }
  // Nothing on the page can be changed.
  HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

 private:
  friend class SingleInterfaceObject<IPropertyPage, PropertyPage>;
  ~PropertyPage() {
    if (window_ != nullptr) DestroyWindow(window_);
    if (filter_ != nullptr) filter_->Release();
    if (site_ != nullptr) site_->Release();
  }

  IPropertyPageSite* site_ = nullptr;
  IBaseFilter* filter_ = nullptr;
  HWND window_ = nullptr;
};

}  // namespace

HRESULT createPropertyPage(REFIID riid, void** ppv) {
  auto* page = new (std::nothrow) PropertyPage();
  if (page == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = page->QueryInterface(riid, ppv);
  page->Release();
  return hr;
}

}  // namespace zul::test_camera
