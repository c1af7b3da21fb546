// The capture filter of a camera: IBaseFilter with one capture pin, and the control interfaces
// that the device model says the camera's filter has (camera control, video amplifier, kernel-
// streaming properties, property pages), over the camera's controls.
#include <cstring>
#include <optional>
#include <string>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>

#include "dshow/dshow_internal.h"
#include "faults/faults.h"
#include "objects/object.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

constexpr WCHAR kCapturePinName[] = u"Capture";

const WCHAR* cameraName(const Camera& camera) { return camera.identity().friendlyName.c_str(); }

// IAMCameraControl and IAMVideoProcAmp declare the same three methods; these shims give each its
// own names so that one class can implement both.
struct CameraControlShim : IAMCameraControl {
  HRESULT GetRange(LONG p, LONG* mn, LONG* mx, LONG* st, LONG* df, LONG* caps) final {
    return cameraControlGetRange(p, mn, mx, st, df, caps);
  }
  HRESULT Set(LONG p, LONG v, LONG f) final { return cameraControlSet(p, v, f); }
  HRESULT Get(LONG p, LONG* v, LONG* f) final { return cameraControlGet(p, v, f); }
  virtual HRESULT cameraControlGetRange(LONG, LONG*, LONG*, LONG*, LONG*, LONG*) = 0;
  virtual HRESULT cameraControlSet(LONG, LONG, LONG) = 0;
  virtual HRESULT cameraControlGet(LONG, LONG*, LONG*) = 0;

 protected:
  ~CameraControlShim() = default;
};

struct VideoProcAmpShim : IAMVideoProcAmp {
  HRESULT GetRange(LONG p, LONG* mn, LONG* mx, LONG* st, LONG* df, LONG* caps) final {
    return videoProcAmpGetRange(p, mn, mx, st, df, caps);
  }
  HRESULT Set(LONG p, LONG v, LONG f) final { return videoProcAmpSet(p, v, f); }
  HRESULT Get(LONG p, LONG* v, LONG* f) final { return videoProcAmpGet(p, v, f); }
  virtual HRESULT videoProcAmpGetRange(LONG, LONG*, LONG*, LONG*, LONG*, LONG*) = 0;
  virtual HRESULT videoProcAmpSet(LONG, LONG, LONG) = 0;
  virtual HRESULT videoProcAmpGet(LONG, LONG*, LONG*) = 0;

 protected:
  ~VideoProcAmpShim() = default;
};

}  // namespace
}  // namespace zul::platform

template <>
struct InterfaceTraits<zul::platform::CameraControlShim> {
  using Base = IAMCameraControl;
  static constexpr const IID& iid = IID_IAMCameraControl;
};
template <>
struct InterfaceTraits<zul::platform::VideoProcAmpShim> {
  using Base = IAMVideoProcAmp;
  static constexpr const IID& iid = IID_IAMVideoProcAmp;
};

namespace zul::platform {
namespace {

// The control behind a property number of each interface (devices/control_table.h).
std::optional<ControlId> cameraControlId(LONG property) {
  return controlFor(ControlInterface::CameraControl, property);
}

std::optional<ControlId> videoProcAmpId(LONG property) {
  return controlFor(ControlInterface::VideoProcAmp, property);
}

class CaptureFilter final : public Object<IBaseFilter, CameraControlShim, VideoProcAmpShim,
                                          IKsControl, ISpecifyPropertyPages> {
 public:
  // The filter keeps the camera's node open for its control calls while it lives.
  explicit CaptureFilter(CameraRef camera)
      : camera_(std::move(camera)), controlNode_(camera_->holdControlNode()) {}

  Camera& camera() const { return *camera_; }

  // Fault point "IBaseFilter::QueryInterface" (by camera); otherwise IUnknown, IPersist,
  // IMediaFilter, IBaseFilter, and the control interfaces the camera's filter has: E_NOINTERFACE
  // for the others. E_POINTER for a null ppv. Any thread.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (const HRESULT fault = injectedFault("IBaseFilter::QueryInterface", cameraName(*camera_));
        FAILED(fault)) {
      if (ppv) *ppv = nullptr;
      return fault;
    }
    return Object::QueryInterface(riid, ppv);
  }

  // ---- IPersist, IMediaFilter ----

  // CLSID_Proxy, the class of kernel-streaming capture filters. E_POINTER.
  HRESULT GetClassID(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_Proxy;
    return S_OK;
  }
  // The filter's state follows the graph's commands; frames flow through the media framework,
  // not through the pin, so the state has no effect on the camera. Each returns S_OK.
  HRESULT Stop() override { return setState(State_Stopped); }
  HRESULT Pause() override { return setState(State_Paused); }
  HRESULT Run(REFERENCE_TIME) override { return setState(State_Running); }
  // The state set last; E_POINTER.
  HRESULT GetState(DWORD, FILTER_STATE* State) override {
    if (State == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    *State = state_;
    return S_OK;
  }
  // Keeps a reference on the clock (null: run without one). S_OK.
  HRESULT SetSyncSource(IReferenceClock* pClock) override {
    MutexLock lock(mutex_);
    clock_ = ComPtr<IReferenceClock>(pClock);
    return S_OK;
  }
  // The clock with a new reference, or null. E_POINTER.
  HRESULT GetSyncSource(IReferenceClock** pClock) override {
    if (pClock == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    *pClock = clock_.copy();
    return S_OK;
  }

  // ---- IBaseFilter ----

  HRESULT EnumPins(IEnumPins** ppEnum) override;
  // The pin named "Capture"; VFW_E_NOT_FOUND for another id; E_POINTER; E_OUTOFMEMORY.
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;

  // Fault point "IBaseFilter::QueryFilterInfo" (by camera). The filter's name (the camera's
  // friendly name, or the name the graph gave it, cut to 127 characters) and the graph it is in,
  // with a new reference, or null. E_POINTER. Any thread.
  HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override {
    if (const HRESULT fault = injectedFault("IBaseFilter::QueryFilterInfo", cameraName(*camera_));
        FAILED(fault))
      return fault;
    if (pInfo == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    const std::u16string& name = graphName_.empty() ? camera_->identity().friendlyName : graphName_;
    const size_t length = std::min<size_t>(name.size(), MAX_FILTER_NAME - 1);
    std::memcpy(pInfo->achName, name.data(), length * sizeof(WCHAR));
    pInfo->achName[length] = 0;
    pInfo->pGraph = graph_;
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
  }
  // Called by a graph when the filter joins (pGraph, pName) or leaves it (null). The filter keeps
  // the graph pointer without a reference, as filters do, and the name. S_OK.
  HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override {
    MutexLock lock(mutex_);
    graph_ = pGraph;
    graphName_ = (pGraph != nullptr && pName != nullptr) ? std::u16string(pName) : u"";
    return S_OK;
  }
  // Capture filters have no vendor text: E_NOTIMPL.
  HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override {
    if (pVendorInfo != nullptr) *pVendorInfo = nullptr;
    return E_NOTIMPL;
  }

  // ---- IAMCameraControl: the properties of the camera-control rows of kControls ----

  // Fault point "IAMCameraControl::GetRange" (by camera). The property's range, step, default
  // and capability flags. E_POINTER for any null out-pointer; E_PROP_ID_UNSUPPORTED for a property
  // the camera lacks or that this filter does not model.
  HRESULT cameraControlGetRange(LONG p, LONG* mn, LONG* mx, LONG* st, LONG* df,
                                LONG* caps) override {
    return getRange("IAMCameraControl::GetRange", cameraControlId(p), mn, mx, st, df, caps);
  }
  // Fault point "IAMCameraControl::Set". Stores value and flags. E_PROP_ID_UNSUPPORTED as above;
  // E_INVALIDARG for a value outside the range.
  HRESULT cameraControlSet(LONG p, LONG v, LONG f) override {
    return set("IAMCameraControl::Set", cameraControlId(p), v, f);
  }
  // Fault point "IAMCameraControl::Get". The value and flags. E_POINTER; E_PROP_ID_UNSUPPORTED.
  HRESULT cameraControlGet(LONG p, LONG* v, LONG* f) override {
    return get("IAMCameraControl::Get", cameraControlId(p), v, f);
  }

  // ---- IAMVideoProcAmp: the video-amplifier rows' properties, as IAMCameraControl ----

  HRESULT videoProcAmpGetRange(LONG p, LONG* mn, LONG* mx, LONG* st, LONG* df,
                               LONG* caps) override {
    return getRange("IAMVideoProcAmp::GetRange", videoProcAmpId(p), mn, mx, st, df, caps);
  }
  HRESULT videoProcAmpSet(LONG p, LONG v, LONG f) override {
    return set("IAMVideoProcAmp::Set", videoProcAmpId(p), v, f);
  }
  HRESULT videoProcAmpGet(LONG p, LONG* v, LONG* f) override {
    return get("IAMVideoProcAmp::Get", videoProcAmpId(p), v, f);
  }

  // ---- IKsControl ----

  HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                     ULONG DataLength, ULONG* BytesReturned) override;
  // The filter supports no method or event sets: HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND).
  HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG* BytesReturned) override {
    if (BytesReturned != nullptr) *BytesReturned = 0;
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
  }
  HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG* BytesReturned) override {
    if (BytesReturned != nullptr) *BytesReturned = 0;
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
  }

  // ---- ISpecifyPropertyPages ----

  // Fault point "ISpecifyPropertyPages::GetPages" (by camera). The driver's pages: the video
  // amplifier page when the filter has IAMVideoProcAmp, then the camera control page when it has
  // IAMCameraControl, in a task-memory array the caller frees with CoTaskMemFree (null when
  // there is none). E_POINTER; E_OUTOFMEMORY (pPages then holds no array).
  HRESULT GetPages(CAUUID* pPages) override {
    if (const HRESULT fault =
            injectedFault("ISpecifyPropertyPages::GetPages", cameraName(*camera_));
        FAILED(fault))
      return fault;
    if (pPages == nullptr) return E_POINTER;
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    CLSID pages[2];
    ULONG count = 0;
    if (camera_->interfaces().videoProcAmp) pages[count++] = CLSID_VideoProcAmpPropertyPage;
    if (camera_->interfaces().cameraControl) pages[count++] = CLSID_CameraControlPropertyPage;
    if (count == 0) return S_OK;
    auto* array = static_cast<GUID*>(CoTaskMemAlloc(count * sizeof(GUID)));
    if (array == nullptr) return E_OUTOFMEMORY;
    std::memcpy(array, pages, count * sizeof(GUID));
    pPages->cElems = count;
    pPages->pElems = array;
    return S_OK;
  }

 protected:
  bool offersInterface(REFIID riid) const override {
    const FilterInterfaces& has = camera_->interfaces();
    if (IsEqualGUID(riid, IID_IAMCameraControl)) return has.cameraControl;
    if (IsEqualGUID(riid, IID_IAMVideoProcAmp)) return has.videoProcAmp;
    if (IsEqualGUID(riid, IID_IKsControl)) return has.ksControl;
    if (IsEqualGUID(riid, IID_ISpecifyPropertyPages)) return has.propertyPages;
    return true;
  }

 private:
  HRESULT setState(FILTER_STATE state) {
    MutexLock lock(mutex_);
    state_ = state;
    return S_OK;
  }
  HRESULT getRange(FaultName call, std::optional<ControlId> id, LONG* mn, LONG* mx, LONG* st,
                   LONG* df, LONG* caps) {
    if (const HRESULT fault = injectedFault(call, cameraName(*camera_)); FAILED(fault))
      return fault;
    if (!mn || !mx || !st || !df || !caps) return E_POINTER;
    if (!id) return E_PROP_ID_UNSUPPORTED;
    Control range;
    const HRESULT hr = camera_->getControlRange(*id, &range);
    if (FAILED(hr)) return hr;
    *mn = range.min;
    *mx = range.max;
    *st = range.step;
    *df = range.defaultValue;
    *caps = range.caps;
    return hr;
  }
  HRESULT set(FaultName call, std::optional<ControlId> id, LONG value, LONG flags) {
    if (const HRESULT fault = injectedFault(call, cameraName(*camera_)); FAILED(fault))
      return fault;
    if (!id) return E_PROP_ID_UNSUPPORTED;
    return camera_->setControl(*id, value, flags);
  }
  HRESULT get(FaultName call, std::optional<ControlId> id, LONG* value, LONG* flags) {
    if (const HRESULT fault = injectedFault(call, cameraName(*camera_)); FAILED(fault))
      return fault;
    if (!value || !flags) return E_POINTER;
    if (!id) return E_PROP_ID_UNSUPPORTED;
    return camera_->getControl(*id, value, flags);
  }

  CameraRef camera_;
  std::shared_ptr<const void> controlNode_;
  Mutex mutex_;
  FILTER_STATE state_ ZUL_GUARDED_BY(mutex_) = State_Stopped;
  ComPtr<IReferenceClock> clock_ ZUL_GUARDED_BY(mutex_);
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
  std::u16string graphName_;
};

// The filter's one output pin, made on demand; it holds a reference on its filter. Its category
// is PIN_CATEGORY_CAPTURE (IKsPropertySet), and it has IAMStreamConfig when the camera's filter
// has stream configuration.
class CapturePin final : public Object<IPin, IAMStreamConfig, IKsPropertySet> {
 public:
  explicit CapturePin(CaptureFilter* filter) : filter_(filter) {}

  // ---- IPin ----

  // The pin delivers frames through the media framework only; it does not connect to other
  // filters' pins: E_NOTIMPL (E_POINTER for a null pin).
  HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE*) override {
    return pReceivePin == nullptr ? E_POINTER : E_NOTIMPL;
  }
  // An output pin receives no connection: E_UNEXPECTED.
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  // Not connected: S_FALSE.
  HRESULT Disconnect() override { return S_FALSE; }
  // Not connected: null and VFW_E_NOT_CONNECTED. E_POINTER.
  HRESULT ConnectedTo(IPin** pPin) override {
    if (pPin == nullptr) return E_POINTER;
    *pPin = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    return pmt == nullptr ? E_POINTER : VFW_E_NOT_CONNECTED;
  }
  // The owning filter (new reference), PINDIR_OUTPUT and "Capture". E_POINTER.
  HRESULT QueryPinInfo(PIN_INFO* pInfo) override {
    if (pInfo == nullptr) return E_POINTER;
    pInfo->pFilter = filter_.copy();
    pInfo->dir = PINDIR_OUTPUT;
    std::memcpy(pInfo->achName, kCapturePinName, sizeof(kCapturePinName));
    return S_OK;
  }
  HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override {
    if (pPinDir == nullptr) return E_POINTER;
    *pPinDir = PINDIR_OUTPUT;
    return S_OK;
  }
  // "Capture" in task memory. E_POINTER; E_OUTOFMEMORY.
  HRESULT QueryId(LPWSTR* Id) override {
    if (Id == nullptr) return E_POINTER;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kCapturePinName)));
    if (*Id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*Id, kCapturePinName, sizeof(kCapturePinName));
    return S_OK;
  }
  // S_OK when the type describes one of the camera's native formats, else S_FALSE. E_POINTER.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override {
    if (pmt == nullptr) return E_POINTER;
    for (const NativeFormat& format : filter_->camera().formats())
      if (mediaTypeMatches(*pmt, format)) return S_OK;
    return S_FALSE;
  }
  // Media types are listed through IAMStreamConfig: E_NOTIMPL.
  HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override {
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  // As documented for pins without internal connections: E_NOTIMPL.
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  // Stream notifications go to input pins: E_UNEXPECTED on this output pin.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

  // ---- IAMStreamConfig ----

  // Selects the native format that pmt describes for the pin's output. E_POINTER;
  // VFW_E_INVALIDMEDIATYPE when it describes none of them.
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (pmt == nullptr) return E_POINTER;
    const auto& formats = filter_->camera().formats();
    for (size_t i = 0; i < formats.size(); ++i) {
      if (mediaTypeMatches(*pmt, formats[i])) {
        selectedFormat_ = i;
        return S_OK;
      }
    }
    return VFW_E_INVALIDMEDIATYPE;
  }
  // The selected format (the first native one until SetFormat) as a new media type that the
  // caller frees with DeleteMediaType. E_POINTER; E_OUTOFMEMORY; VFW_E_NOT_FOUND for a camera
  // without formats.
  HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (ppmt == nullptr) return E_POINTER;
    *ppmt = nullptr;
    const auto& formats = filter_->camera().formats();
    if (selectedFormat_ >= formats.size()) return VFW_E_NOT_FOUND;
    return createVideoMediaType(formats[selectedFormat_], ppmt);
  }
  // Fault point "IAMStreamConfig::GetNumberOfCapabilities" (by camera). The number of native
  // formats and the size of one capability record, sizeof(VIDEO_STREAM_CONFIG_CAPS) (128).
  // E_POINTER.
  HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) override {
    if (const HRESULT fault = injectedFault("IAMStreamConfig::GetNumberOfCapabilities",
                                            cameraName(filter_->camera()));
        FAILED(fault))
      return fault;
    if (piCount == nullptr || piSize == nullptr) return E_POINTER;
    *piCount = static_cast<int>(filter_->camera().formats().size());
    *piSize = static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
  }
  // Fault point "IAMStreamConfig::GetStreamCaps" (by camera). The native format iIndex as a new
  // media type (VIDEOINFOHEADER format block; free it with DeleteMediaType) and its capability
  // record in the 128 bytes at pSCC. E_POINTER; E_INVALIDARG for a negative index; S_FALSE (and
  // a null media type) for an index past the last format; E_OUTOFMEMORY.
  HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override {
    if (ppmt != nullptr) *ppmt = nullptr;
    if (const HRESULT fault =
            injectedFault("IAMStreamConfig::GetStreamCaps", cameraName(filter_->camera()));
        FAILED(fault))
      return fault;
    if (ppmt == nullptr || pSCC == nullptr) return E_POINTER;
    if (iIndex < 0) return E_INVALIDARG;
    const auto& formats = filter_->camera().formats();
    if (static_cast<size_t>(iIndex) >= formats.size()) return S_FALSE;
    const HRESULT hr = createVideoMediaType(formats[static_cast<size_t>(iIndex)], ppmt);
    if (FAILED(hr)) return hr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    fillStreamCaps(formats[static_cast<size_t>(iIndex)], &caps);
    std::memcpy(pSCC, &caps, sizeof(caps));
    return S_OK;
  }

  // ---- IKsPropertySet (the pin property set) ----

  // The pin's properties are read-only: E_PROP_ID_UNSUPPORTED in the pin set,
  // E_PROP_SET_UNSUPPORTED in any other.
  HRESULT Set(REFGUID guidPropSet, DWORD, LPVOID, DWORD, LPVOID, DWORD) override {
    return IsEqualGUID(guidPropSet, AMPROPSETID_Pin) ? E_PROP_ID_UNSUPPORTED
                                                     : E_PROP_SET_UNSUPPORTED;
  }
  // AMPROPERTY_PIN_CATEGORY: PIN_CATEGORY_CAPTURE (16 bytes). E_POINTER for null data;
  // E_UNEXPECTED for a buffer under 16 bytes; E_PROP_ID_UNSUPPORTED, E_PROP_SET_UNSUPPORTED.
  HRESULT Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
              DWORD cbPropData, DWORD* pcbReturned) override {
    if (!IsEqualGUID(guidPropSet, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (pPropData == nullptr) return E_POINTER;
    if (cbPropData < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(pPropData, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    if (pcbReturned != nullptr) *pcbReturned = sizeof(GUID);
    return S_OK;
  }
  HRESULT QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override {
    if (!IsEqualGUID(guidPropSet, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (pTypeSupport != nullptr) *pTypeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

 protected:
  bool offersInterface(REFIID riid) const override {
    if (IsEqualGUID(riid, IID_IAMStreamConfig)) return filter_->camera().interfaces().streamConfig;
    return true;
  }

 private:
  ComPtr<CaptureFilter> filter_;
  size_t selectedFormat_ = 0;
};

// Lists the filter's one pin.
class PinEnum final : public Object<IEnumPins> {
 public:
  PinEnum(CaptureFilter* filter, ULONG position) : filter_(filter), position_(position) {}

  // Up to cPins pins (new references); S_FALSE when fewer were left. E_POINTER; E_INVALIDARG
  // for a null pcFetched with cPins other than 1; E_OUTOFMEMORY.
  HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
    if (ppPins == nullptr) return E_POINTER;
    if (pcFetched == nullptr && cPins != 1) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < cPins && position_ < kPinCount) {
      auto* pin = new (std::nothrow) CapturePin(filter_.get());
      if (pin == nullptr) {
        while (fetched > 0) ppPins[--fetched]->Release();
        if (pcFetched) *pcFetched = 0;
        return E_OUTOFMEMORY;
      }
      ppPins[fetched++] = pin;
      ++position_;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG cPins) override {
    const ULONG left = kPinCount - position_;
    position_ += std::min(cPins, left);
    return cPins <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new (std::nothrow) PinEnum(filter_.get(), position_);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  static constexpr ULONG kPinCount = 1;
  ComPtr<CaptureFilter> filter_;
  ULONG position_;
};

// A new enumerator of the filter's pins. E_POINTER; E_OUTOFMEMORY.
HRESULT CaptureFilter::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) PinEnum(this, 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT CaptureFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (Id == nullptr || ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (std::u16string_view(Id) != kCapturePinName) return VFW_E_NOT_FOUND;
  *ppPin = new (std::nothrow) CapturePin(this);
  return *ppPin ? S_OK : E_OUTOFMEMORY;
}

// Fault point "IKsControl::KsProperty" (by camera). Serves the flash property set: a get request
// fills the 8-byte KSPROPERTY_CAMERACONTROL_FLASH_S and reports 8 bytes; a set request stores its
// Flash and Capabilities and reports 0. Results:
//   E_POINTER                                     Property or BytesReturned null
//   HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) PropertyLength under 24; DataLength from 1 to 7
//   HRESULT_FROM_WIN32(ERROR_MORE_DATA)           DataLength 0 (*BytesReturned: the 8 needed)
//   HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)       another property set, or a camera without flash
//   HRESULT_FROM_WIN32(ERROR_NOT_FOUND)           another property id in the flash set
//   HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)       a request type other than get or set
//   otherwise the camera's result (E_INVALIDARG for a mode it does not have)
// Any thread.
HRESULT CaptureFilter::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                  ULONG DataLength, ULONG* BytesReturned) {
  if (const HRESULT fault = injectedFault("IKsControl::KsProperty", cameraName(*camera_));
      FAILED(fault))
    return fault;
  if (Property == nullptr || BytesReturned == nullptr) return E_POINTER;
  *BytesReturned = 0;
  if (PropertyLength < sizeof(KSPROPERTY)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  KSPROPERTY request;
  std::memcpy(&request, Property, sizeof(request));
  if (!IsEqualGUID(request.Set, PROPSETID_VIDCAP_CAMERACONTROL_FLASH))
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
  if (request.Id != KSPROPERTY_CAMERACONTROL_FLASH_PROPERTY_ID)
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  const ULONG type = request.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
  if (type != KSPROPERTY_TYPE_GET && type != KSPROPERTY_TYPE_SET)
    return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  constexpr ULONG kDataSize = sizeof(KSPROPERTY_CAMERACONTROL_FLASH_S);
  if (DataLength == 0) {
    *BytesReturned = kDataSize;
    return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
  }
  if (DataLength < kDataSize || PropertyData == nullptr)
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

  auto noFlashIsUnknownSet = [](HRESULT hr) {
    return hr == E_PROP_ID_UNSUPPORTED ? HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) : hr;
  };
  KSPROPERTY_CAMERACONTROL_FLASH_S data;
  if (type == KSPROPERTY_TYPE_GET) {
    Flash flash;
    const HRESULT hr = camera_->getFlash(&flash);
    if (FAILED(hr)) return noFlashIsUnknownSet(hr);
    data.Flash = flash.mode;
    data.Capabilities = flash.caps;
    std::memcpy(PropertyData, &data, kDataSize);
    *BytesReturned = kDataSize;
    return hr;
  }
  std::memcpy(&data, PropertyData, kDataSize);
  return noFlashIsUnknownSet(camera_->setFlash(Flash{data.Flash, data.Capabilities}));
}

}  // namespace

HRESULT createCaptureFilter(const CameraRef& camera, REFIID riid, void** ppv) {
  auto* filter = new (std::nothrow) CaptureFilter(camera);
  if (filter == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = filter->Object::QueryInterface(riid, ppv);
  filter->Release();
  return hr;
}

const Camera* captureFilterCamera(IBaseFilter* filter) {
  auto* ours = dynamic_cast<CaptureFilter*>(filter);
  return ours != nullptr ? &ours->camera() : nullptr;
}

}  // namespace zul::platform
