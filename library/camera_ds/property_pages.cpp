// CameraDs::LaunchPropertiesFrame: the driver's property pages in the system's property frame.
#include "base/trace.h"
#include "camera_ds/camera_ds.h"

namespace zul {

// Shows the property pages of the device filter (the bound camera's, or the one that
// ProbeCaptureFormats last put in the object) in a modal frame captioned with the filter's name,
// and returns when the frame is closed.
//   0x8007139F  the object is not bound
//   E_FAIL      no device filter
//   the failure of the ISpecifyPropertyPages query (E_NOINTERFACE for a filter without pages),
//   of QueryFilterInfo, of the IUnknown query or of GetPages: no frame, what was obtained is
//   released
//   otherwise   OleCreatePropertyFrame's result; a failure is traced at error level
// Caller's thread, which must be able to show the frame; blocked while it is open.
HRESULT CameraDs::LaunchPropertiesFrame() {
  if (!initialized_) return kNotInitialized;
  if (!deviceFilter_) return E_FAIL;
  ComPtr<ISpecifyPropertyPages> pages;
  HRESULT hr = deviceFilter_->QueryInterface(IID_ISpecifyPropertyPages, pages.putVoid());
  if (FAILED(hr)) return hr;
  FILTER_INFO info;
  hr = deviceFilter_->QueryFilterInfo(&info);
  if (FAILED(hr)) return hr;
  ComPtr<IFilterGraph> graph = ComPtr<IFilterGraph>::attach(info.pGraph);
  ComPtr<IUnknown> identity;
  hr = deviceFilter_->QueryInterface(IID_IUnknown, identity.putVoid());
  if (FAILED(hr)) return hr;
  CAUUID pageList = {0, nullptr};
  hr = pages->GetPages(&pageList);
  pages = nullptr;
  if (FAILED(hr)) {
    CoTaskMemFree(pageList.pElems);
    return hr;
  }

  IUnknown* objects[] = {identity.get()};
  hr = OleCreatePropertyFrame(nullptr, 0, 0, info.achName, 1, objects, pageList.cElems,
                              pageList.pElems, 0, 0, nullptr);
  if (FAILED(hr) && trace::ErrorEnabled()) {
    TraceError(kCameraDsTraceSource, "CameraDs::LaunchPropertiesFrame",
               ZULCAMERA_TEXT("HrError OleCreatePropertyFrame"), hr);
  }
  identity = nullptr;
  graph = nullptr;
  CoTaskMemFree(pageList.pElems);
  return hr;
}

}  // namespace zul
