// The test camera's capture filter: IBaseFilter with one capture pin, the camera control, video
// amplifier and kernel-streaming property interfaces over the controls of test_camera.h, and the
// property page. The pin offers its formats through IAMStreamConfig but delivers no frames: it
// connects to no other pin, and the filter's states change nothing but the state it reports.
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <windows.h>

#include <dshow.h>
#include <ks.h>
#include <ksproxy.h>
#include <strsafe.h>

#include "objects.h"
#include "test_camera.h"

namespace zul::test_camera {
namespace {

// Kernel-streaming property sets (Microsoft Learn, "PROPSETID_VIDCAP_CAMERACONTROL",
// "PROPSETID_VIDCAP_VIDEOPROCAMP", "PROPSETID_VIDCAP_CAMERACONTROL_FLASH").
constexpr GUID kCameraControlSet = {
    0xc6e13370, 0x30ac, 0x11d0, {0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56}};
constexpr GUID kVideoProcAmpSet = {
    0xc6e13360, 0x30ac, 0x11d0, {0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56}};
constexpr GUID kFlashSet = {
    0x785e8f49, 0x63a2, 0x4144, {0xab, 0x70, 0xff, 0xb2, 0x78, 0xfa, 0x26, 0xce}};

// The data of a camera-control or video-amplifier request (KSPROPERTY_CAMERACONTROL_S and
// KSPROPERTY_VIDEOPROCAMP_S have this layout) and of a flash request.
struct KsControlData {
  KSPROPERTY property;
  LONG value;
  ULONG flags;
  ULONG capabilities;
};
struct KsFlashData {
  ULONG flash;
  ULONG capabilities;
};

constexpr wchar_t kPinName[] = L"Capture";
constexpr wchar_t kDefaultName[] = L"Zul Test Camera";
constexpr REFERENCE_TIME kFrameInterval = 333333;  // 30 frames a second, in 100 ns

constexpr LONG kAuto = 1;
constexpr LONG kManual = 2;

struct Control {
  ControlDefinition definition;
  LONG value;
  LONG flags;
};

template <size_t N>
struct ControlTable {
  explicit ControlTable(const ControlDefinition (&definitions)[N]) {
    for (size_t i = 0; i < N; ++i)
      controls[i] = {definitions[i], definitions[i].value, definitions[i].flags};
  }
  Control* find(LONG property) {
    for (Control& control : controls)
      if (control.definition.property == property) return &control;
    return nullptr;
  }
  Control controls[N];
};

// A write: flags one of automatic and manual, among the control's capabilities; the value within
// the range on a step. E_INVALIDARG otherwise.
HRESULT write(Control& control, LONG value, LONG flags) {
  const ControlDefinition& definition = control.definition;
  if ((flags != kAuto && flags != kManual) || (flags & definition.caps) == 0) return E_INVALIDARG;
  if (value < definition.min || value > definition.max ||
      (value - definition.min) % definition.step != 0)
    return E_INVALIDARG;
  control.value = value;
  control.flags = flags;
  return S_OK;
}

GUID subtypeOf(DWORD fourcc) {
  return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

DWORD imageSize(const Format& format) {
  return static_cast<DWORD>(format.width * format.height * format.bitCount / 8);
}

// A video-info media type of the format in task memory (structure and format block), as
// GetStreamCaps and GetFormat hand out; null when out of memory.
AM_MEDIA_TYPE* newMediaType(const Format& format) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (type == nullptr || info == nullptr) {
    CoTaskMemFree(type);
    CoTaskMemFree(info);
    return nullptr;
  }
  memset(info, 0, sizeof(*info));
  info->AvgTimePerFrame = kFrameInterval;
  info->dwBitRate = imageSize(format) * 8 * 30;
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = format.width;
  info->bmiHeader.biHeight = format.height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = format.bitCount;
  info->bmiHeader.biCompression = format.fourcc;
  info->bmiHeader.biSizeImage = imageSize(format);
  memset(type, 0, sizeof(*type));
  type->majortype = MEDIATYPE_Video;
  type->subtype = subtypeOf(format.fourcc);
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = imageSize(format);
  type->formattype = FORMAT_VideoInfo;
  type->cbFormat = sizeof(VIDEOINFOHEADER);
  type->pbFormat = reinterpret_cast<BYTE*>(info);
  return type;
}

void deleteMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  if (type->cbFormat != 0) CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  CoTaskMemFree(type);
}

// The index of the format a media type describes, or -1.
int formatIndexOf(const AM_MEDIA_TYPE& type) {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Video) ||
      !IsEqualGUID(type.formattype, FORMAT_VideoInfo) || type.cbFormat < sizeof(VIDEOINFOHEADER) ||
      type.pbFormat == nullptr)
    return -1;
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
  for (int i = 0; i < static_cast<int>(std::size(kFormats)); ++i) {
    const Format& format = kFormats[i];
    if (IsEqualGUID(type.subtype, subtypeOf(format.fourcc)) &&
        info->bmiHeader.biWidth == format.width && info->bmiHeader.biHeight == format.height)
      return i;
  }
  return -1;
}

class CaptureFilter;

// IAMCameraControl and IAMVideoProcAmp declare the same three methods; each is a face of the
// filter of its own, whose IUnknown is the filter's.
template <class Interface, size_t N>
class ControlFace final : public Interface {
 public:
  ControlFace(IBaseFilter* owner, std::mutex* mutex, ControlTable<N>* table)
      : owner_(owner), mutex_(mutex), table_(table) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return owner_->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

  // E_POINTER for a null out-pointer; E_PROP_ID_UNSUPPORTED for a property the camera lacks.
  HRESULT STDMETHODCALLTYPE GetRange(LONG property, LONG* min, LONG* max, LONG* step,
                                     LONG* defaultValue, LONG* caps) override {
    if (!min || !max || !step || !defaultValue || !caps) return E_POINTER;
    std::lock_guard<std::mutex> lock(*mutex_);
    const Control* control = table_->find(property);
    if (control == nullptr) return E_PROP_ID_UNSUPPORTED;
    *min = control->definition.min;
    *max = control->definition.max;
    *step = control->definition.step;
    *defaultValue = control->definition.defaultValue;
    *caps = control->definition.caps;
    return S_OK;
  }
  // E_PROP_ID_UNSUPPORTED; E_INVALIDARG for a value off the range's steps or flags the control
  // does not have.
  HRESULT STDMETHODCALLTYPE Set(LONG property, LONG value, LONG flags) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    Control* control = table_->find(property);
    return control == nullptr ? E_PROP_ID_UNSUPPORTED : write(*control, value, flags);
  }
  // E_POINTER; E_PROP_ID_UNSUPPORTED.
  HRESULT STDMETHODCALLTYPE Get(LONG property, LONG* value, LONG* flags) override {
    if (value == nullptr || flags == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(*mutex_);
    const Control* control = table_->find(property);
    if (control == nullptr) return E_PROP_ID_UNSUPPORTED;
    *value = control->value;
    *flags = control->flags;
    return S_OK;
  }

 private:
  IBaseFilter* owner_;
  std::mutex* mutex_;
  ControlTable<N>* table_;
};

// The one output pin; its IUnknown is its own but its reference count is the filter's.
class CapturePin final : public IPin, public IKsPropertySet, public IAMStreamConfig {
 public:
  CapturePin(IBaseFilter* owner, std::mutex* mutex) : owner_(owner), mutex_(mutex) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
      *ppv = static_cast<IPin*>(this);
    } else if (IsEqualIID(riid, IID_IKsPropertySet)) {
      *ppv = static_cast<IKsPropertySet*>(this);
    } else if (IsEqualIID(riid, IID_IAMStreamConfig)) {
      *ppv = static_cast<IAMStreamConfig*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

  // ---- IPin: an output pin that never connects (it has no frames to deliver).
  HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE*) override {
    return receivePin == nullptr ? E_POINTER : VFW_E_NO_ACCEPTABLE_TYPES;
  }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override {
    return E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    if (pin == nullptr) return E_POINTER;
    *pin = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override {
    return type == nullptr ? E_POINTER : VFW_E_NOT_CONNECTED;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->pFilter = owner_;
    owner_->AddRef();
    info->dir = PINDIR_OUTPUT;
    StringCchCopyW(info->achName, std::size(info->achName), kPinName);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) return E_POINTER;
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
    if (id == nullptr) return E_POINTER;
    *id = taskString(kPinName);
    return *id != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return formatIndexOf(*type) >= 0 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
    return S_OK;
  }

  // ---- IKsPropertySet: the pin category, read-only.
  HRESULT STDMETHODCALLTYPE Set(REFGUID set, DWORD, void*, DWORD, void*, DWORD) override {
    return IsEqualGUID(set, AMPROPSETID_Pin) ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
  }
  // PIN_CATEGORY_CAPTURE. E_PROP_SET_UNSUPPORTED, E_PROP_ID_UNSUPPORTED; E_POINTER for no data;
  // E_UNEXPECTED for data smaller than a GUID.
  HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD size,
                                DWORD* returned) override {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (data == nullptr) return E_POINTER;
    if (size < sizeof(GUID)) return E_UNEXPECTED;
    memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    if (returned != nullptr) *returned = sizeof(GUID);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support != nullptr) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

  // ---- IAMStreamConfig over kFormats.
  // Selects the format the type describes. E_POINTER; VFW_E_INVALIDMEDIATYPE for another type.
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    const int index = formatIndexOf(*type);
    if (index < 0) return VFW_E_INVALIDMEDIATYPE;
    std::lock_guard<std::mutex> lock(*mutex_);
    selected_ = index;
    return S_OK;
  }
  // The selected format (the first until SetFormat), in task memory. E_POINTER; E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** type) override {
    if (type == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(*mutex_);
    *type = newMediaType(kFormats[selected_]);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override {
    if (count == nullptr || size == nullptr) return E_POINTER;
    *count = static_cast<int>(std::size(kFormats));
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  // The index-th format and its VIDEO_STREAM_CONFIG_CAPS (one size, 30 down to 15 frames a
  // second). E_POINTER; E_INVALIDARG for a negative index, S_FALSE for one past the end;
  // E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
    if (type == nullptr || caps == nullptr) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    if (index >= static_cast<int>(std::size(kFormats))) return S_FALSE;
    const Format& format = kFormats[index];
    VIDEO_STREAM_CONFIG_CAPS config = {};
    config.guid = FORMAT_VideoInfo;
    const SIZE size = {format.width, format.height};
    config.InputSize = config.MinCroppingSize = config.MaxCroppingSize = size;
    config.MinOutputSize = config.MaxOutputSize = size;
    config.CropGranularityX = config.CropGranularityY = 1;
    config.CropAlignX = config.CropAlignY = 1;
    config.MinFrameInterval = kFrameInterval;
    config.MaxFrameInterval = 2 * kFrameInterval;
    config.MinBitsPerSecond = static_cast<LONG>(imageSize(format) * 8 * 15);
    config.MaxBitsPerSecond = static_cast<LONG>(imageSize(format) * 8 * 30);
    *type = newMediaType(format);
    if (*type == nullptr) return E_OUTOFMEMORY;
    memcpy(caps, &config, sizeof(config));
    return S_OK;
  }

 private:
  IBaseFilter* owner_;
  std::mutex* mutex_;
  int selected_ = 0;
};

// A pin's enumerator over `kCount` items: its position, skipped, reset and cloned here; the
// derived class hands items out in Next.
template <class Interface, class Derived, ULONG kCount>
class PinItemEnum : public SingleInterfaceObject<Interface, Derived> {
 public:
  PinItemEnum(IPin* pin, ULONG position) : pin_(pin), position_(position) { pin_->AddRef(); }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const ULONG left = kCount - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Interface** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) Derived(pin_, position_);
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 protected:
  ~PinItemEnum() { pin_->Release(); }

  IPin* pin_;
  ULONG position_;
};

// The pin's media types, one per format.
class MediaTypeEnum final
    : public PinItemEnum<IEnumMediaTypes, MediaTypeEnum, static_cast<ULONG>(std::size(kFormats))> {
 public:
  using PinItemEnum::PinItemEnum;

  HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (types == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG done = 0;
    while (done < count && position_ < std::size(kFormats)) {
      types[done] = newMediaType(kFormats[position_]);
      if (types[done] == nullptr) {
        while (done > 0) deleteMediaType(types[--done]);
        return E_OUTOFMEMORY;
      }
      ++done;
      ++position_;
    }
    if (fetched != nullptr) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
};

HRESULT CapturePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = new (std::nothrow) MediaTypeEnum(this, 0);
  return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The filter's pins: the capture pin.
class PinEnum final : public PinItemEnum<IEnumPins, PinEnum, 1> {
 public:
  using PinItemEnum::PinItemEnum;

  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (pins == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG done = 0;
    if (count > 0 && position_ == 0) {
      pins[done++] = pin_;
      pin_->AddRef();
      position_ = 1;
    }
    if (fetched != nullptr) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
};

class CaptureFilter final : public IBaseFilter,
                            public IKsControl,
                            public ISpecifyPropertyPages,
                            public IPersistPropertyBag,
                            LiveObject {
 public:
  CaptureFilter()
      : cameraControl_(this, &mutex_, &cameraControls_),
        videoProcAmp_(this, &mutex_, &videoProcAmps_),
        pin_(this, &mutex_) {
    StringCchCopyW(name_, std::size(name_), kDefaultName);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersist) ||
        IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IBaseFilter)) {
      *ppv = static_cast<IBaseFilter*>(this);
    } else if (IsEqualIID(riid, IID_IAMCameraControl)) {
      *ppv = static_cast<IAMCameraControl*>(&cameraControl_);
    } else if (IsEqualIID(riid, IID_IAMVideoProcAmp)) {
      *ppv = static_cast<IAMVideoProcAmp*>(&videoProcAmp_);
    } else if (IsEqualIID(riid, IID_IKsControl)) {
      *ppv = static_cast<IKsControl*>(this);
    } else if (IsEqualIID(riid, IID_ISpecifyPropertyPages)) {
      *ppv = static_cast<ISpecifyPropertyPages*>(this);
    } else if (IsEqualIID(riid, IID_IPersistPropertyBag)) {
      *ppv = static_cast<IPersistPropertyBag*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.addRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = refs_.release();
    if (count == 0) delete this;
    return count;
  }

  // ---- IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = kFilterClsid;
    return S_OK;
  }

  // ---- IMediaFilter: the state is only reported (no frames flow).
  HRESULT STDMETHODCALLTYPE Stop() override { return setState(State_Stopped); }
  HRESULT STDMETHODCALLTYPE Pause() override { return setState(State_Paused); }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return setState(State_Running); }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override {
    if (clock != nullptr) clock->AddRef();
    std::lock_guard<std::mutex> lock(mutex_);
    if (clock_ != nullptr) clock_->Release();
    clock_ = clock;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
    if (clock == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *clock = clock_;
    if (clock_ != nullptr) clock_->AddRef();
    return S_OK;
  }

  // ---- IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
    if (pins == nullptr) return E_POINTER;
    *pins = new (std::nothrow) PinEnum(&pin_, 0);
    return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (wcscmp(id, kPinName) != 0) return VFW_E_NOT_FOUND;
    *pin = &pin_;
    pin_.AddRef();
    return S_OK;
  }
  // The name the graph gave the filter, else the device's friendly name; the graph (counted).
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    StringCchCopyW(info->achName, std::size(info->achName), name_);
    info->pGraph = graph_;
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
  }
  // The graph is kept uncounted, as it holds the filter.
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    graph_ = graph;
    if (graph != nullptr && name != nullptr) {
      StringCchCopyW(name_, std::size(name_), name);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }

  // ---- IKsControl: the camera-control and video-amplifier sets over the same controls as the
  // two interfaces, and the flash set (property 0).
  //   E_POINTER for a null request, data or byte count; E_INVALIDARG for a request shorter than
  //   KSPROPERTY or a value the control refuses; HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)
  //   for data too small (*returned gives the size); E_PROP_SET_UNSUPPORTED for another set,
  //   E_PROP_ID_UNSUPPORTED for another property; HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) for a
  //   request other than get and set.
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data,
                                       ULONG dataLength, ULONG* returned) override {
    if (property == nullptr || returned == nullptr) return E_POINTER;
    *returned = 0;
    if (propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    const ULONG type = property->Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    const bool known = IsEqualGUID(property->Set, kFlashSet) ||
                       IsEqualGUID(property->Set, kCameraControlSet) ||
                       IsEqualGUID(property->Set, kVideoProcAmpSet);
    if (!known) return E_PROP_SET_UNSUPPORTED;
    if (IsEqualGUID(property->Set, kFlashSet)) {
      if (property->Id != 0) return E_PROP_ID_UNSUPPORTED;
      return flash(type, data, dataLength, returned);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Control* control = IsEqualGUID(property->Set, kCameraControlSet)
                           ? cameraControls_.find(static_cast<LONG>(property->Id))
                           : videoProcAmps_.find(static_cast<LONG>(property->Id));
    if (control == nullptr) return E_PROP_ID_UNSUPPORTED;
    if (type != KSPROPERTY_TYPE_GET && type != KSPROPERTY_TYPE_SET)
      return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (data == nullptr) return E_POINTER;
    if (dataLength < sizeof(KsControlData)) {
      *returned = sizeof(KsControlData);
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* values = static_cast<KsControlData*>(data);
    if (type == KSPROPERTY_TYPE_SET)
      return write(*control, values->value, static_cast<LONG>(values->flags));
    values->value = control->value;
    values->flags = static_cast<ULONG>(control->flags);
    values->capabilities = static_cast<ULONG>(control->definition.caps);
    *returned = sizeof(KsControlData);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG* returned) override {
    if (returned != nullptr) *returned = 0;
    return E_PROP_SET_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG* returned) override {
    if (returned != nullptr) *returned = 0;
    return E_PROP_SET_UNSUPPORTED;
  }

  // ---- ISpecifyPropertyPages: the one page, in a task-memory array.
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override {
    if (pages == nullptr) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    pages->cElems = pages->pElems != nullptr ? 1 : 0;
    if (pages->pElems == nullptr) return E_OUTOFMEMORY;
    pages->pElems[0] = kPageClsid;
    return S_OK;
  }

  // ---- IPersistPropertyBag: the device's moniker hands its property bag to the new filter,
  // which takes its friendly name as its own.
  HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override {
    if (bag == nullptr) return E_POINTER;
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    if (SUCCEEDED(bag->Read(L"FriendlyName", &name, log)) && name.vt == VT_BSTR &&
        name.bstrVal != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      StringCchCopyW(name_, std::size(name_), name.bstrVal);
    }
    VariantClear(&name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

 private:
  ~CaptureFilter() {
    if (clock_ != nullptr) clock_->Release();
  }

  HRESULT setState(FILTER_STATE state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    return S_OK;
  }

  // A get fills the mode and the capabilities; a set takes a mode of off, on or automatic with
  // capabilities automatic or manual.
  HRESULT flash(ULONG type, void* data, ULONG dataLength, ULONG* returned) {
    if (type != KSPROPERTY_TYPE_GET && type != KSPROPERTY_TYPE_SET)
      return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (data == nullptr) return E_POINTER;
    if (dataLength < sizeof(KsFlashData)) {
      *returned = sizeof(KsFlashData);
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* values = static_cast<KsFlashData*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    if (type == KSPROPERTY_TYPE_SET) {
      if (values->flash > 2 || (values->capabilities != 1 && values->capabilities != 2))
        return E_INVALIDARG;
      flash_ = *values;
      return S_OK;
    }
    *values = flash_;
    *returned = sizeof(KsFlashData);
    return S_OK;
  }

  RefCount refs_;
  std::mutex mutex_;
  ControlTable<std::size(kCameraControls)> cameraControls_{kCameraControls};
  ControlTable<std::size(kVideoProcAmps)> videoProcAmps_{kVideoProcAmps};
  KsFlashData flash_ = {kFlashMode, kFlashCapabilities};
  ControlFace<IAMCameraControl, std::size(kCameraControls)> cameraControl_;
  ControlFace<IAMVideoProcAmp, std::size(kVideoProcAmps)> videoProcAmp_;
  CapturePin pin_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;
  IFilterGraph* graph_ = nullptr;
  wchar_t name_[128];
};

}  // namespace

HRESULT createFilter(REFIID riid, void** ppv) {
  auto* filter = new (std::nothrow) CaptureFilter();
  if (filter == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = filter->QueryInterface(riid, ppv);
  filter->Release();
  return hr;
}

}  // namespace zul::test_camera
