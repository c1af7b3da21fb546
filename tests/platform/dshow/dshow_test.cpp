// The DirectShow services against machine descriptions: the device enumerator's edge results,
// the capture filter's interfaces, controls and flash property, stream configuration, the capture
// graph builder, the filter graph and the property frame.
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>
#include <zulplatform/platform.h>

#include "devices/control_table.h"
#include "support/live_object_check.h"

namespace {

constexpr char kMachine[] = R"({"cameras": [
  {"name": "Front", "devicePath": "usb#front",
   "controls": {"exposure": {"min": -11, "max": -2, "step": 1, "default": -6, "value": -6, "flags": 1, "caps": 3},
                "brightness": {"min": 0, "max": 255, "step": 1, "default": 128, "value": 128, "flags": 2, "caps": 2},
                "flash": {"mode": 1, "caps": 2}},
   "formats": [{"subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1]},
               {"subtype": "MJPG", "width": 1280, "height": 720, "fps": [15, 1]},
               {"subtype": "RGB32", "width": 320, "height": 240, "fps": [30, 1]}]},
  {"name": "Virtual Source", "devicePath": null,
   "interfaces": {"cameraControl": false, "ksControl": false, "streamConfig": false, "propertyPages": false}},
  {"name": "Hidden", "devicePath": "usb#hidden", "listedIn": ["mediafoundation"]}
]})";

class DshowTest : public zul::test::LiveObjectTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    load(kMachine);
    LiveObjectTest::SetUp();
  }
  void TearDown() override {
    LiveObjectTest::TearDown();
    load(R"({"cameras": []})");
    CoUninitialize();
  }
  static void load(const char* json) {
    char error[256] = {};
    ASSERT_EQ(PlatformLoadMachine(json, "dshow-test.json", error, sizeof error), S_OK) << error;
  }
  static ComPtr<IEnumMoniker> videoInputs() {
    ComPtr<ICreateDevEnum> devEnum;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                               devEnum.putVoid()),
              S_OK);
    ComPtr<IEnumMoniker> monikers;
    EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0),
              S_OK);
    return monikers;
  }
  // The filter of the index-th listed device.
  static ComPtr<IBaseFilter> filter(ULONG index) {
    ComPtr<IEnumMoniker> monikers = videoInputs();
    EXPECT_EQ(monikers->Skip(index), S_OK);
    ComPtr<IMoniker> moniker;
    EXPECT_EQ(monikers->Next(1, moniker.put(), nullptr), S_OK);
    ComPtr<IBaseFilter> result;
    EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, result.putVoid()), S_OK);
    return result;
  }
  static std::u16string read(IMoniker* moniker, const char16_t* property, HRESULT* hr) {
    ComPtr<IPropertyBag> bag;
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
    VARIANT value;
    VariantInit(&value);
    *hr = bag->Read(property, &value, nullptr);
    std::u16string text = value.vt == VT_BSTR ? value.bstrVal : u"";
    VariantClear(&value);
    return text;
  }
};

TEST_F(DshowTest, EmptyOrUnknownCategoryGivesSFalseAndNoEnumerator) {
  ComPtr<ICreateDevEnum> devEnum;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                             devEnum.putVoid()),
            S_OK);
  IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_FilterGraph, &monikers, 0), S_FALSE);
  EXPECT_EQ(monikers, nullptr);
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, nullptr, 0), E_POINTER);
  load(R"({"cameras": []})");
  monikers = reinterpret_cast<IEnumMoniker*>(0x1);
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_FALSE);
  EXPECT_EQ(monikers, nullptr);
}

TEST_F(DshowTest, MonikerEnumeratorNextSkipResetClone) {
  ComPtr<IEnumMoniker> monikers = videoInputs();  // Front, Virtual Source (Hidden is not listed)
  IMoniker* got[3] = {};
  ULONG fetched = 9;
  EXPECT_EQ(monikers->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  EXPECT_EQ(monikers->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(monikers->Next(2, got, nullptr), E_INVALIDARG);
  EXPECT_EQ(monikers->Reset(), S_OK);
  EXPECT_EQ(monikers->Skip(1), S_OK);
  ComPtr<IEnumMoniker> clone;
  ASSERT_EQ(monikers->Clone(clone.put()), S_OK);
  EXPECT_EQ(monikers->Skip(5), S_FALSE);
  ComPtr<IMoniker> second;
  ASSERT_EQ(clone->Next(1, second.put(), nullptr), S_OK);  // the clone kept its own position
  HRESULT hr = E_FAIL;
  EXPECT_EQ(read(second.get(), u"FriendlyName", &hr), u"Virtual Source");
  EXPECT_EQ(hr, S_OK);
}

TEST_F(DshowTest, PropertyBagGivesNameAndPathAsBstrAndNoPathForASoftwareSource) {
  ComPtr<IEnumMoniker> monikers = videoInputs();
  ComPtr<IMoniker> front, software;
  ASSERT_EQ(monikers->Next(1, front.put(), nullptr), S_OK);
  ASSERT_EQ(monikers->Next(1, software.put(), nullptr), S_OK);
  HRESULT hr = E_FAIL;
  EXPECT_EQ(read(front.get(), u"devicepath", &hr), u"usb#front");
  EXPECT_EQ(hr, S_OK);
  read(software.get(), u"DevicePath", &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  read(front.get(), u"Description", &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(front->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  EXPECT_EQ(bag->Read(u"FriendlyName", &number, nullptr), E_FAIL);
  EXPECT_EQ(bag->Read(nullptr, &number, nullptr), E_POINTER);
}

TEST_F(DshowTest, FilterOffersTheInterfacesItsCameraHas) {
  const IID* const kControls[] = {&IID_IAMCameraControl, &IID_IAMVideoProcAmp, &IID_IKsControl,
                                  &IID_ISpecifyPropertyPages};
  ComPtr<IBaseFilter> front = filter(0), software = filter(1);
  for (const IID* iid : kControls) {
    ComPtr<IUnknown> answer;
    EXPECT_EQ(front->QueryInterface(*iid, answer.putVoid()), S_OK);
    const bool softwareHas = IsEqualGUID(*iid, IID_IAMVideoProcAmp);
    EXPECT_EQ(software->QueryInterface(*iid, answer.putVoid()), softwareHas ? S_OK : E_NOINTERFACE);
  }
  // Same identity through every interface.
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(front->QueryInterface(IID_IUnknown, a.putVoid()), S_OK);
  ComPtr<IAMVideoProcAmp> amp;
  ASSERT_EQ(front->QueryInterface(IID_IAMVideoProcAmp, amp.putVoid()), S_OK);
  ASSERT_EQ(amp->QueryInterface(IID_IUnknown, b.putVoid()), S_OK);
  EXPECT_EQ(a.get(), b.get());
}

TEST_F(DshowTest, ControlsAnswerForModelledPropertiesOnly) {
  ComPtr<IBaseFilter> front = filter(0);
  ComPtr<IAMCameraControl> control;
  ComPtr<IAMVideoProcAmp> amp;
  ASSERT_EQ(front->QueryInterface(IID_IAMCameraControl, control.putVoid()), S_OK);
  ASSERT_EQ(front->QueryInterface(IID_IAMVideoProcAmp, amp.putVoid()), S_OK);
  LONG v = 0, f = 0, a = 0, b = 0, c = 0;
  EXPECT_EQ(control->GetRange(CameraControl_Exposure, &v, &f, &a, &b, &c), S_OK);
  EXPECT_EQ(std::vector<LONG>({v, f, a, b, c}), std::vector<LONG>({-11, -2, 1, -6, 3}));
  EXPECT_EQ(control->Set(CameraControl_Exposure, -3, CameraControl_Flags_Manual), S_OK);
  EXPECT_EQ(control->Get(CameraControl_Exposure, &v, &f), S_OK);
  EXPECT_EQ(v, -3);
  EXPECT_EQ(f, CameraControl_Flags_Manual);
  EXPECT_EQ(control->Set(CameraControl_Exposure, 5, CameraControl_Flags_Manual), E_INVALIDARG);
  EXPECT_EQ(control->Get(KSPROPERTY_CAMERACONTROL_PRIVACY, &v, &f), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(control->Get(CameraControl_Pan, &v, &f), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, 10, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(amp->Get(VideoProcAmp_Contrast, &v, &f), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(amp->Get(VideoProcAmp_Hue, &v, &f), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, nullptr, &f), E_POINTER);
}

// Every control of the table, each with a value of its own: the filter answers a control's
// property on its own interface with that value, and the same number on the other interface
// only where that interface has a control of that number (the numbers overlap: exposure 4 is
// also VideoProcAmp_Sharpness, brightness 0 also CameraControl_Pan).
TEST_F(DshowTest, EachControlAnswersOnItsOwnInterfaceOnly) {
  using zul::platform::ControlInterface;
  using zul::platform::kControls;
  std::string controls;
  for (const auto& row : kControls) {
    const LONG value = 10 + static_cast<LONG>(row.id);
    controls += (controls.empty() ? "\"" : ", \"") + std::string(row.jsonKey) +
                "\": {\"min\": 0, \"max\": 100, \"value\": " + std::to_string(value) + "}";
  }
  load(("{\"cameras\": [{\"name\": \"All\", \"controls\": {" + controls + "}}]}").c_str());
  ComPtr<IBaseFilter> all = filter(0);
  ComPtr<IAMCameraControl> control;
  ComPtr<IAMVideoProcAmp> amp;
  ASSERT_EQ(all->QueryInterface(IID_IAMCameraControl, control.putVoid()), S_OK);
  ASSERT_EQ(all->QueryInterface(IID_IAMVideoProcAmp, amp.putVoid()), S_OK);

  const auto get = [&](ControlInterface where, LONG property, LONG* value) {
    LONG flags = 0;
    return where == ControlInterface::CameraControl ? control->Get(property, value, &flags)
                                                    : amp->Get(property, value, &flags);
  };
  for (const auto& row : kControls) {
    SCOPED_TRACE(std::string(row.name));
    LONG value = 0;
    EXPECT_EQ(get(row.interface, row.property, &value), S_OK);
    EXPECT_EQ(value, 10 + static_cast<LONG>(row.id));
    const ControlInterface other = row.interface == ControlInterface::CameraControl
                                       ? ControlInterface::VideoProcAmp
                                       : ControlInterface::CameraControl;
    const zul::platform::ControlInfo* namesake = nullptr;
    for (const auto& candidate : kControls)
      if (candidate.interface == other && candidate.property == row.property) namesake = &candidate;
    value = -1;
    EXPECT_EQ(get(other, row.property, &value), namesake ? S_OK : E_PROP_ID_UNSUPPORTED);
    if (namesake) {
      EXPECT_EQ(value, 10 + static_cast<LONG>(namesake->id));
    }
  }
}

struct KsCase {
  const char* label;
  GUID set;
  ULONG id;
  ULONG flags;
  ULONG propertyLength;
  ULONG dataLength;
  HRESULT result;
  ULONG returned;
};

const KsCase kKsCases[] = {
    {"Get", PROPSETID_VIDCAP_CAMERACONTROL_FLASH, 0, KSPROPERTY_TYPE_GET, 24, 8, S_OK, 8},
    {"Set", PROPSETID_VIDCAP_CAMERACONTROL_FLASH, 0, KSPROPERTY_TYPE_SET, 24, 8, S_OK, 0},
    {"SizeQuery", PROPSETID_VIDCAP_CAMERACONTROL_FLASH, 0, KSPROPERTY_TYPE_GET, 24, 0,
     HRESULT_FROM_WIN32(ERROR_MORE_DATA), 8},
    {"ShortData", PROPSETID_VIDCAP_CAMERACONTROL_FLASH, 0, KSPROPERTY_TYPE_GET, 24, 7,
     HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 0},
    {"ShortHeader", PROPSETID_VIDCAP_CAMERACONTROL_FLASH, 0, KSPROPERTY_TYPE_GET, 23, 8,
     HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 0},
    {"OtherSet", IID_IKsControl, 0, KSPROPERTY_TYPE_GET, 24, 8,
     HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND), 0},
    {"OtherId", PROPSETID_VIDCAP_CAMERACONTROL_FLASH, 1, KSPROPERTY_TYPE_GET, 24, 8,
     HRESULT_FROM_WIN32(ERROR_NOT_FOUND), 0},
};

class KsProperty : public DshowTest, public testing::WithParamInterface<KsCase> {};

TEST_P(KsProperty, ServesTheFlashSetWithLengthChecks) {
  const KsCase& c = GetParam();
  ComPtr<IKsControl> ks;
  ASSERT_EQ(filter(0)->QueryInterface(IID_IKsControl, ks.putVoid()), S_OK);
  KSPROPERTY request{c.set, c.id, c.flags};
  KSPROPERTY_CAMERACONTROL_FLASH_S data{2, 1};
  ULONG returned = 99;
  EXPECT_EQ(ks->KsProperty(&request, c.propertyLength, c.dataLength ? &data : nullptr, c.dataLength,
                           &returned),
            c.result);
  EXPECT_EQ(returned, c.returned);
  if (c.flags == KSPROPERTY_TYPE_GET && c.result == S_OK) {
    EXPECT_EQ(data.Flash, 1u);  // the description's mode
    EXPECT_EQ(data.Capabilities, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, KsProperty, testing::ValuesIn(kKsCases),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(DshowTest, PagesComeInTaskMemory) {
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(filter(0)->QueryInterface(IID_ISpecifyPropertyPages, pages.putVoid()), S_OK);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 2u);
  EXPECT_TRUE(IsEqualGUID(list.pElems[0], CLSID_VideoProcAmpPropertyPage));
  EXPECT_TRUE(IsEqualGUID(list.pElems[1], CLSID_CameraControlPropertyPage));
  CoTaskMemFree(list.pElems);  // the fixture sees it freed
}

TEST_F(DshowTest, FilterInfoNamesTheFilterAndItsGraph) {
  ComPtr<IBaseFilter> front = filter(0);
  FILTER_INFO info;
  ASSERT_EQ(front->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Front");
  EXPECT_EQ(info.pGraph, nullptr);
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                             graph.putVoid()),
            S_OK);
  ASSERT_EQ(graph->AddFilter(front.get(), u"Video Capture"), S_OK);
  ASSERT_EQ(front->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Video Capture");
  ASSERT_NE(info.pGraph, nullptr);
  info.pGraph->Release();
  ComPtr<IBaseFilter> other = filter(1);
  EXPECT_EQ(graph->AddFilter(other.get(), u"Video Capture"), VFW_S_DUPLICATE_NAME);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.putVoid()), S_OK);
  EXPECT_EQ(control->Run(), S_OK);
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(front->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(control->StopWhenReady(), S_OK);
  EXPECT_EQ(front->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(DshowTest, CaptureBuilderFindsTheCapturePinsStreamConfig) {
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC,
                             IID_ICaptureGraphBuilder2, builder.putVoid()),
            S_OK);
  ComPtr<IBaseFilter> front = filter(0), software = filter(1);
  ComPtr<IAMStreamConfig> config;
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, front.get(),
                                   IID_IAMStreamConfig, config.putVoid()),
            S_OK);
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, front.get(), IID_IAMStreamConfig,
                                   config.putVoid()),
            S_OK);
  // No pin of the category: E_NOINTERFACE; a pin without the interface: E_FAIL (Wine's answers).
  ComPtr<IAMStreamConfig> none;
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_PREVIEW, nullptr, front.get(), IID_IAMStreamConfig,
                                   none.putVoid()),
            E_NOINTERFACE);
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, software.get(),
                                   IID_IAMStreamConfig, none.putVoid()),
            E_FAIL);
  // With a pin category the filter itself is asked first.
  ComPtr<IAMVideoProcAmp> amplifier;
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, front.get(), IID_IAMVideoProcAmp,
                                   amplifier.putVoid()),
            S_OK);
  EXPECT_EQ(builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, front.get(), IID_IAMVideoProcAmp,
                                   none.putVoid()),
            E_FAIL);
  EXPECT_EQ(none.get(), nullptr);

  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(size, 128);
  AM_MEDIA_TYPE* type = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps;
  ASSERT_EQ(config->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(IsEqualGUID(type->majortype, MEDIATYPE_Video));
  EXPECT_TRUE(IsEqualGUID(type->formattype, FORMAT_VideoInfo));
  ASSERT_EQ(type->cbFormat, sizeof(VIDEOINFOHEADER));
  VIDEOINFOHEADER info;
  std::memcpy(&info, type->pbFormat, sizeof info);
  EXPECT_EQ(info.bmiHeader.biWidth, 640);
  EXPECT_EQ(info.bmiHeader.biHeight, 480);
  EXPECT_EQ(info.bmiHeader.biCompression, 0x32595559u);  // 'YUY2'
  EXPECT_EQ(info.bmiHeader.biSizeImage, 640u * 480 * 2);
  EXPECT_EQ(info.AvgTimePerFrame, 333333);
  EXPECT_EQ(caps.MaxOutputSize.cx, 640);
  EXPECT_EQ(caps.MinFrameInterval, 333333);
  DeleteMediaType(type);
  ASSERT_EQ(config->GetStreamCaps(2, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_TRUE(IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB32));
  DeleteMediaType(type);
  EXPECT_EQ(config->GetStreamCaps(3, &type, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(config->GetStreamCaps(-1, &type, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);

  // SetFormat selects a native format; GetFormat gives it back.
  ASSERT_EQ(config->GetStreamCaps(1, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_EQ(config->SetFormat(type), S_OK);
  DeleteMediaType(type);
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  std::memcpy(&info, type->pbFormat, sizeof info);
  EXPECT_EQ(info.bmiHeader.biWidth, 1280);
  type->majortype = GUID_NULL;
  EXPECT_EQ(config->SetFormat(type), VFW_E_INVALIDMEDIATYPE);
  DeleteMediaType(type);
}

HRESULT countingPresenter(void* context, LPCOLESTR, ULONG, LPUNKNOWN*, ULONG, const CLSID*) {
  ++*static_cast<int*>(context);
  return E_ABORT;
}

TEST_F(DshowTest, PropertyFrameChecksItsArgumentsAndCallsThePresenter) {
  int calls = 0;
  PlatformSetPropertyFramePresenter(countingPresenter, &calls);
  ComPtr<IBaseFilter> front = filter(0);
  IUnknown* objects[] = {front.get()};
  CLSID page = CLSID_VideoProcAmpPropertyPage;
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Front", 1, nullptr, 1, &page, 0, 0, nullptr),
            E_POINTER);
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Front", 1, objects, 1, nullptr, 0, 0, nullptr),
            E_POINTER);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Front", 1, objects, 1, &page, 0, 0, nullptr),
            E_ABORT);
  EXPECT_EQ(calls, 1);
  // The default presenter (no terminal here) shows nothing and returns at once.
  PlatformSetPropertyFramePresenter(nullptr, nullptr);
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Front", 1, objects, 1, &page, 0, 0, nullptr),
            S_OK);
}

TEST_F(DshowTest, DeleteMediaTypeFreesTheFormatBlockAndReleasesPunk) {
  ComPtr<IBaseFilter> front = filter(0);
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  std::memset(type, 0, sizeof *type);
  type->cbFormat = 16;
  type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(16));
  type->pUnk = front.copy();
  AM_MEDIA_TYPE* copy = CreateMediaType(type);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->pbFormat, type->pbFormat);
  DeleteMediaType(type);
  DeleteMediaType(copy);
  DeleteMediaType(nullptr);
  EXPECT_EQ(front->AddRef(), 2u);  // only ours is left
  front->Release();
}

}  // namespace
