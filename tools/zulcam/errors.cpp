// Error reporting of zulcam: the table of results the library and the platform give.
#include "errors.h"

#include <cstdio>

#include <zulplatform/mf.h>
#include <zulplatform/strings.h>

#include "text.h"

namespace zulcam {

namespace {

struct KnownResult {
  HRESULT hr;
  const char* name;
  const char* meaning;
};

// Several Win32-derived codes have two published names (E_PROP_ID_UNSUPPORTED is
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND)); the first row of a value names it.
constexpr KnownResult kKnownResults[] = {
    {S_OK, "S_OK", "success"},
    {S_FALSE, "S_FALSE", "success, with nothing found or nothing left"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "the object does not offer that interface"},
    {E_POINTER, "E_POINTER", "a required pointer or interface is missing"},
    {E_ABORT, "E_ABORT", "the operation was aborted"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_UNEXPECTED, "E_UNEXPECTED", "catastrophic failure"},
    {E_PENDING, "E_PENDING", "the data is not yet available"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {E_HANDLE, "E_HANDLE", "invalid handle"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "one or more arguments are not valid"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class does not support aggregation"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the class is not available"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "class not registered"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "COM has not been initialised on this thread"},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "invalid class string"},
    {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE",
     "COM was already initialised on this thread in another mode"},
    {E_PROP_ID_UNSUPPORTED, "E_PROP_ID_UNSUPPORTED",
     "the driver does not support this property (or: element not found)"},
    {E_PROP_SET_UNSUPPORTED, "E_PROP_SET_UNSUPPORTED",
     "the driver does not support this property set"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "HRESULT_FROM_WIN32(ERROR_INVALID_STATE)",
     "the object is not initialised (not bound to a camera)"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)",
     "the file cannot be found"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)",
     "the shared library cannot be found"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)",
     "the entry point cannot be found in the library"},
    {HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED),
     "HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)", "the device is not connected"},
    {HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), "HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)",
     "a device attached to the system is not functioning"},
    {HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), "HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)",
     "the request is not supported"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "HRESULT_FROM_WIN32(ERROR_INVALID_DATA)",
     "the data is not valid"},
    {HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), "HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS)",
     "no more items"},
    {HRESULT_FROM_WIN32(ERROR_CANCELLED), "HRESULT_FROM_WIN32(ERROR_CANCELLED)",
     "the operation was cancelled by the user"},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)",
     "the file is not a valid shared library"},
    {STRSAFE_E_INSUFFICIENT_BUFFER, "STRSAFE_E_INSUFFICIENT_BUFFER",
     "the buffer is too small; the text was cut short"},
    {STRSAFE_E_END_OF_FILE, "STRSAFE_E_END_OF_FILE", "end of file"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE", "bad variant type"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "type mismatch"},
    {MF_E_PLATFORM_NOT_INITIALIZED, "MF_E_PLATFORM_NOT_INITIALIZED",
     "the media framework has not been started"},
    {MF_E_BUFFERTOOSMALL, "MF_E_BUFFERTOOSMALL", "the buffer is too small"},
    {MF_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST", "the request is not valid in the current state"},
    {MF_E_INVALIDSTREAMNUMBER, "MF_E_INVALIDSTREAMNUMBER", "the stream number is not valid"},
    {MF_E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE", "the media type is not supported"},
    {MF_E_NOTACCEPTING, "MF_E_NOTACCEPTING", "the object is not accepting requests"},
    {MF_E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED", "the object is not initialised"},
    {MF_E_UNSUPPORTED_REPRESENTATION, "MF_E_UNSUPPORTED_REPRESENTATION",
     "the representation is not supported"},
    {MF_E_NO_MORE_TYPES, "MF_E_NO_MORE_TYPES", "no more media types"},
    {MF_E_UNSUPPORTED_SERVICE, "MF_E_UNSUPPORTED_SERVICE", "the service is not supported"},
    {MF_E_UNEXPECTED, "MF_E_UNEXPECTED", "an unexpected error occurred in the media framework"},
    {MF_E_INVALIDNAME, "MF_E_INVALIDNAME", "the name is not valid"},
    {MF_E_INVALIDTYPE, "MF_E_INVALIDTYPE", "the attribute has another type"},
    {MF_E_INVALID_FILE_FORMAT, "MF_E_INVALID_FILE_FORMAT", "the file format is not valid"},
    {MF_E_INVALIDINDEX, "MF_E_INVALIDINDEX", "the index is not valid"},
    {MF_E_INVALID_TIMESTAMP, "MF_E_INVALID_TIMESTAMP", "the time stamp is not valid"},
    {MF_E_NO_SAMPLE_TIMESTAMP, "MF_E_NO_SAMPLE_TIMESTAMP", "the sample has no time stamp"},
    {MF_E_NO_SAMPLE_DURATION, "MF_E_NO_SAMPLE_DURATION", "the sample has no duration"},
    {MF_E_INVALID_STREAM_DATA, "MF_E_INVALID_STREAM_DATA", "the stream data is not valid"},
    {MF_E_NOT_FOUND, "MF_E_NOT_FOUND", "not found"},
    {MF_E_NOT_AVAILABLE, "MF_E_NOT_AVAILABLE", "not available"},
    {MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS, "MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS",
     "the sample has too many buffers"},
    {MF_E_SAMPLE_NOT_WRITABLE, "MF_E_SAMPLE_NOT_WRITABLE", "the sample is not writable"},
    {MF_E_INVALID_KEY, "MF_E_INVALID_KEY", "the key is not valid"},
    {MF_E_BAD_STARTUP_VERSION, "MF_E_BAD_STARTUP_VERSION",
     "the media framework was started with another version"},
    {MF_E_INVALID_POSITION, "MF_E_INVALID_POSITION", "the position is not valid"},
    {MF_E_ATTRIBUTENOTFOUND, "MF_E_ATTRIBUTENOTFOUND", "the attribute is not present"},
    {MF_E_PROPERTY_TYPE_NOT_ALLOWED, "MF_E_PROPERTY_TYPE_NOT_ALLOWED",
     "the property type is not allowed"},
    {MF_E_PROPERTY_TYPE_NOT_SUPPORTED, "MF_E_PROPERTY_TYPE_NOT_SUPPORTED",
     "the property type is not supported"},
    {MF_E_PROPERTY_EMPTY, "MF_E_PROPERTY_EMPTY", "the property is empty"},
    {MF_E_PROPERTY_NOT_EMPTY, "MF_E_PROPERTY_NOT_EMPTY", "the property is not empty"},
    {MF_E_OPERATION_CANCELLED, "MF_E_OPERATION_CANCELLED", "the operation was cancelled"},
    {MF_E_INVALID_FORMAT, "MF_E_INVALID_FORMAT", "the format is not valid"},
    {MF_E_SHUTDOWN, "MF_E_SHUTDOWN", "the object has been shut down"},
    {MF_E_TRANSFORM_TYPE_NOT_SET, "MF_E_TRANSFORM_TYPE_NOT_SET", "no media type is set"},
    {MF_E_TRANSFORM_NEED_MORE_INPUT, "MF_E_TRANSFORM_NEED_MORE_INPUT", "more input is needed"},
    {MF_E_HW_MFT_FAILED_START_STREAMING, "MF_E_HW_MFT_FAILED_START_STREAMING",
     "the camera failed to start streaming"},
    {MF_E_INSUFFICIENT_BUFFER, "MF_E_INSUFFICIENT_BUFFER", "the buffer is too small"},
};

const KnownResult* findResult(HRESULT hr) {
  for (const auto& row : kKnownResults)
    if (row.hr == hr) return &row;
  return nullptr;
}

const char* facilityName(int facility) {
  switch (facility) {
    case 0:
      return "null";
    case 1:
      return "RPC";
    case 2:
      return "dispatch";
    case 3:
      return "storage";
    case 4:
      return "interface";
    case 7:
      return "Win32";
    case 8:
      return "Windows";
    case 13:
      return "Media Foundation";
    default:
      return nullptr;
  }
}

}  // namespace

std::string_view hresultName(HRESULT hr) {
  const KnownResult* row = findResult(hr);
  return row ? row->name : "";
}

std::string hresultMeaning(HRESULT hr) {
  if (const KnownResult* row = findResult(hr)) return row->meaning;
  const auto bits = static_cast<ULONG>(hr);
  const int facility = static_cast<int>((bits >> 16) & 0x1FFF);
  std::string text = SUCCEEDED(hr) ? "success code" : "failure code";
  if (const char* name = facilityName(facility)) {
    text += std::string(" of facility ") + name;
  } else {
    text += " of facility " + std::to_string(facility);
  }
  text += ", code " + std::to_string(bits & 0xFFFF);
  if (facility == 7) text = "Win32 error " + std::to_string(bits & 0xFFFF);
  return text;
}

std::string describeHresult(HRESULT hr) {
  std::string text = hex32(static_cast<ULONG>(hr));
  const std::string_view name = hresultName(hr);
  if (!name.empty()) {
    text += ' ';
    text += name;
  }
  text += " (" + hresultMeaning(hr) + ")";
  return text;
}

int reportFailure(std::string_view what, HRESULT hr, std::string_view hint) {
  std::string line = "zulcam: " + std::string(what) + " failed: " + describeHresult(hr);
  if (!hint.empty()) line += "; " + std::string(hint);
  line += '\n';
  std::fputs(line.c_str(), stderr);
  return kExitFailure;
}

int reportError(std::string_view message, int status) {
  std::fprintf(stderr, "zulcam: %.*s\n", static_cast<int>(message.size()), message.data());
  return status;
}

}  // namespace zulcam
