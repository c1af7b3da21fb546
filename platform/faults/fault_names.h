// The fault points the platform checks: one list. A description's "call" must name one of them, and
// every check passes a name that the compiler has found in this list.
#pragma once

#include <string_view>

#include "internal.h"

namespace zul::platform {

inline constexpr std::string_view kFaultPointNames[] = {
    // com, etw, kernel
    "CoCreateInstance",
    "EventRegister",
    "FreeLibrary",
    "GetProcAddress",
    "LoadLibraryW",
    // dshow
    "IAMCameraControl::Get",
    "IAMCameraControl::GetRange",
    "IAMCameraControl::Set",
    "IAMStreamConfig::GetNumberOfCapabilities",
    "IAMStreamConfig::GetStreamCaps",
    "IAMVideoProcAmp::Get",
    "IAMVideoProcAmp::GetRange",
    "IAMVideoProcAmp::Set",
    "IBaseFilter::QueryFilterInfo",
    "IBaseFilter::QueryInterface",
    "ICaptureGraphBuilder2::FindInterface",
    "ICreateDevEnum::CreateClassEnumerator",
    "IEnumMoniker::Next",
    "IEnumMoniker::Reset",
    "IGraphBuilder::QueryInterface",
    "IKsControl::KsProperty",
    "IMediaControl::StopWhenReady",
    "IMoniker::BindToObject",
    "IMoniker::BindToStorage",
    "IPropertyBag::Read",
    "ISpecifyPropertyPages::GetPages",
    "OleCreatePropertyFrame",
    // setupapi
    "SetupDiEnumDeviceInfo",
    "SetupDiGetClassDevsW",
    "SetupDiGetDeviceRegistryPropertyW",
    // mf
    "Camera::openStream",
    "FrameConverter::toRgb32",
    "FrameStream::nextFrame",
    "IMF2DBuffer::Lock2D",
    "IMFMediaBuffer::Lock",
    "IMFActivate::ActivateObject",
    "IMFAttributes::GetAllocatedString",
    "IMFAttributes::SetItem",
    "IMFAttributes::SetUINT32",
    "IMFAttributes::SetUINT64",
    "IMFAttributes::SetDouble",
    "IMFAttributes::SetGUID",
    "IMFAttributes::SetString",
    "IMFAttributes::SetBlob",
    "IMFAttributes::SetUnknown",
    "IMFMediaType::SetItem",
    "IMFMediaType::SetUINT32",
    "IMFMediaType::SetUINT64",
    "IMFMediaType::SetDouble",
    "IMFMediaType::SetGUID",
    "IMFMediaType::SetString",
    "IMFMediaType::SetBlob",
    "IMFMediaType::SetUnknown",
    "IMFSourceReader::GetNativeMediaType",
    "IMFSourceReader::ReadSample",
    "IMFSourceReader::SetCurrentMediaType",
    "MFCreateAttributes",
    "MFCreateMediaType",
    "MFCreateMemoryBuffer",
    "MFCreate2DMediaBuffer",
    "MFCreateSample",
    "MFCreateSourceReaderFromMediaSource",
    "MFEnumDeviceSources",
    "MFShutdown",
    "MFStartup",
    "SourceReader::startDelivery",
};

constexpr bool isFaultPointName(std::string_view name) {
  for (std::string_view known : kFaultPointNames)
    if (known == name) return true;
  return false;
}

// The name a fault-point check passes. Built from a string literal at compile time only, so a
// name missing from kFaultPointNames does not compile.
class FaultName {
 public:
  consteval FaultName(const char* name) : name_(name) {  // NOLINT(google-explicit-constructor)
    if (!isFaultPointName(name_)) throw "not in kFaultPointNames";
  }
  constexpr std::string_view view() const { return name_; }

 private:
  std::string_view name_;
};

// The known name nearest to `name` by edit distance, for a message about a misspelt one.
std::string_view nearestFaultPointName(std::string_view name);

}  // namespace zul::platform
