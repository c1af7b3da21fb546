// The names and meanings of the results that the camera library and its platform give: one table,
// read by PrintComError and by zulcam. Header-only and free of platform headers (the values are the
// published numbers), so that it compiles wherever libzulcore does.
#pragma once

#include <cstdint>

namespace zul::core {

struct ResultCode {
  std::uint32_t value;
  const char* name;     // the name the library's sources use for the value
  const char* alias;    // another published name of the same value, or nullptr
  const char* meaning;  // a few words, lower case, no full stop
};

// One row per value, in value order within each facility.
inline constexpr ResultCode kResultCodes[] = {
    {0x00000000, "S_OK", "ERROR_SUCCESS", "success"},
    {0x00000001, "S_FALSE", nullptr, "success, with nothing found or nothing left"},
    {0x0004022D, "VFW_S_DUPLICATE_NAME", nullptr,
     "the filter was added to the graph under another name"},

    {0x80004001, "E_NOTIMPL", nullptr, "not implemented"},
    {0x80004002, "E_NOINTERFACE", nullptr, "the object does not offer that interface"},
    {0x80004003, "E_POINTER", nullptr, "a required pointer or interface is missing"},
    {0x80004004, "E_ABORT", nullptr, "the operation was aborted"},
    {0x80004005, "E_FAIL", nullptr, "unspecified failure"},
    {0x8000000A, "E_PENDING", nullptr, "the data is not yet available"},
    {0x8000FFFF, "E_UNEXPECTED", nullptr, "catastrophic failure"},
    {0x80010106, "RPC_E_CHANGED_MODE", nullptr,
     "COM was already initialised on this thread in another mode"},
    {0x80020005, "DISP_E_TYPEMISMATCH", nullptr, "type mismatch"},
    {0x80020008, "DISP_E_BADVARTYPE", nullptr, "bad variant type"},
    {0x80030005, "STG_E_ACCESSDENIED", nullptr, "access to the storage object was denied"},
    {0x80030057, "STG_E_INVALIDPARAMETER", nullptr, "a parameter of the storage call is not valid"},
    {0x80040110, "CLASS_E_NOAGGREGATION", nullptr, "the class does not support aggregation"},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE", nullptr, "the class is not available"},
    {0x80040154, "REGDB_E_CLASSNOTREG", nullptr, "class not registered"},
    {0x800401F0, "CO_E_NOTINITIALIZED", nullptr, "COM has not been initialised on this thread"},
    {0x800401F3, "CO_E_CLASSSTRING", nullptr, "invalid class string"},
    {0x80040200, "VFW_E_INVALIDMEDIATYPE", nullptr, "the media type is not valid"},
    {0x80040209, "VFW_E_NOT_CONNECTED", nullptr, "the pins are not connected"},
    {0x80040216, "VFW_E_NOT_FOUND", nullptr, "an object or name was not found"},
    {0x80040224, "VFW_E_NOT_STOPPED", nullptr, "the filter graph is not stopped"},
    {0x80040227, "VFW_E_WRONG_STATE", nullptr, "the filter is in the wrong state for this call"},
    {0x8004025F, "VFW_E_NOT_IN_GRAPH", nullptr, "the filter is not in a graph"},

    // Win32 errors as results (HRESULT_FROM_WIN32: 0x8007 and the error number).
    {0x80070001, "HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION)", nullptr,
     "incorrect function (a call not valid in this state)"},
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", nullptr, "the file cannot be found"},
    {0x80070005, "E_ACCESSDENIED", "HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)", "access denied"},
    {0x80070006, "E_HANDLE", "HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)", "invalid handle"},
    {0x80070008, "HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)", nullptr, "not enough memory"},
    {0x8007000D, "HRESULT_FROM_WIN32(ERROR_INVALID_DATA)", nullptr, "the data is not valid"},
    {0x8007000E, "E_OUTOFMEMORY", "HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY)", "out of memory"},
    {0x8007001F, "HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)", nullptr,
     "a device attached to the system is not functioning"},
    {0x80070026, "STRSAFE_E_END_OF_FILE", "HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)", "end of file"},
    {0x80070032, "HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)", nullptr,
     "the request is not supported"},
    {0x80070057, "E_INVALIDARG", "HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)",
     "one or more arguments are not valid"},
    {0x8007007A, "STRSAFE_E_INSUFFICIENT_BUFFER", "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)",
     "the buffer is too small; the text was cut short"},
    {0x8007007E, "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)", nullptr,
     "the shared library cannot be found"},
    {0x8007007F, "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)", nullptr,
     "the entry point cannot be found in the library"},
    {0x800700AA, "HRESULT_FROM_WIN32(ERROR_BUSY)", nullptr,
     "the device is busy: another program is using it"},
    {0x800700B7, "HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)", nullptr, "it exists already"},
    {0x800700C1, "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)", nullptr,
     "the file is not a valid shared library"},
    {0x800700EA, "HRESULT_FROM_WIN32(ERROR_MORE_DATA)", nullptr, "more data is available"},
    {0x80070103, "HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS)", nullptr, "no more items"},
    {0x800702CB, "HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED)", nullptr, "the buffer was not locked"},
    {0x800703EC, "HRESULT_FROM_WIN32(ERROR_INVALID_FLAGS)", nullptr, "the flags are not valid"},
    {0x80070459, "HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)", nullptr,
     "the text is not valid in its character encoding"},
    {0x8007048F, "HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)", nullptr,
     "the device is not connected"},
    {0x80070490, "E_PROP_ID_UNSUPPORTED", "HRESULT_FROM_WIN32(ERROR_NOT_FOUND)",
     "not supported by this camera (or: element not found)"},
    {0x80070492, "E_PROP_SET_UNSUPPORTED", "HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)",
     "the driver does not support this property set"},
    {0x800704C7, "HRESULT_FROM_WIN32(ERROR_CANCELLED)", nullptr, "the operation was cancelled"},
    {0x800705B4, "HRESULT_FROM_WIN32(ERROR_TIMEOUT)", nullptr,
     "timed out: the device sent nothing in time"},
    {0x800706F8, "HRESULT_FROM_WIN32(ERROR_INVALID_USER_BUFFER)", nullptr,
     "the buffer handed to the call is not valid"},
    {0x8007139F, "HRESULT_FROM_WIN32(ERROR_INVALID_STATE)", nullptr,
     "the object is not initialised (not bound to a camera)"},

    // The media framework.
    {0xC00D36B0, "MF_E_PLATFORM_NOT_INITIALIZED", nullptr,
     "the media framework has not been started"},
    {0xC00D36B1, "MF_E_BUFFERTOOSMALL", nullptr, "the buffer is too small"},
    {0xC00D36B2, "MF_E_INVALIDREQUEST", nullptr, "the request is not valid in the current state"},
    {0xC00D36B3, "MF_E_INVALIDSTREAMNUMBER", nullptr, "the stream number is not valid"},
    {0xC00D36B4, "MF_E_INVALIDMEDIATYPE", nullptr, "the media type is not supported"},
    {0xC00D36B5, "MF_E_NOTACCEPTING", nullptr, "the object is not accepting requests"},
    {0xC00D36B6, "MF_E_NOT_INITIALIZED", nullptr, "the object is not initialised"},
    {0xC00D36B7, "MF_E_UNSUPPORTED_REPRESENTATION", nullptr, "the representation is not supported"},
    {0xC00D36B9, "MF_E_NO_MORE_TYPES", nullptr, "no more media types"},
    {0xC00D36BA, "MF_E_UNSUPPORTED_SERVICE", nullptr, "the service is not supported"},
    {0xC00D36BB, "MF_E_UNEXPECTED", nullptr, "an unexpected error occurred in the media framework"},
    {0xC00D36BC, "MF_E_INVALIDNAME", nullptr, "the name is not valid"},
    {0xC00D36BD, "MF_E_INVALIDTYPE", nullptr, "the attribute has another type"},
    {0xC00D36BE, "MF_E_INVALID_FILE_FORMAT", nullptr, "the file format is not valid"},
    {0xC00D36BF, "MF_E_INVALIDINDEX", nullptr, "the index is not valid"},
    {0xC00D36C0, "MF_E_INVALID_TIMESTAMP", nullptr, "the time stamp is not valid"},
    {0xC00D36C8, "MF_E_NO_SAMPLE_TIMESTAMP", nullptr, "the sample has no time stamp"},
    {0xC00D36C9, "MF_E_NO_SAMPLE_DURATION", nullptr, "the sample has no duration"},
    {0xC00D36CB, "MF_E_INVALID_STREAM_DATA", nullptr, "the stream data is not valid"},
    {0xC00D36D5, "MF_E_NOT_FOUND", nullptr, "not found"},
    {0xC00D36D6, "MF_E_NOT_AVAILABLE", nullptr, "not available"},
    {0xC00D36DF, "MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS", nullptr, "the sample has too many buffers"},
    {0xC00D36E0, "MF_E_SAMPLE_NOT_WRITABLE", nullptr, "the sample is not writable"},
    {0xC00D36E2, "MF_E_INVALID_KEY", nullptr, "the key is not valid"},
    {0xC00D36E3, "MF_E_BAD_STARTUP_VERSION", nullptr,
     "the media framework was started with another version"},
    {0xC00D36E5, "MF_E_INVALID_POSITION", nullptr, "the position is not valid"},
    {0xC00D36E6, "MF_E_ATTRIBUTENOTFOUND", nullptr, "the attribute is not present"},
    {0xC00D36E7, "MF_E_PROPERTY_TYPE_NOT_ALLOWED", nullptr, "the property type is not allowed"},
    {0xC00D36E8, "MF_E_PROPERTY_TYPE_NOT_SUPPORTED", nullptr, "the property type is not supported"},
    {0xC00D36E9, "MF_E_PROPERTY_EMPTY", nullptr, "the property is empty"},
    {0xC00D36EA, "MF_E_PROPERTY_NOT_EMPTY", nullptr, "the property is not empty"},
    {0xC00D36ED, "MF_E_OPERATION_CANCELLED", nullptr, "the operation was cancelled"},
    {0xC00D3704, "MF_E_HW_MFT_FAILED_START_STREAMING", nullptr,
     "the camera failed to start streaming"},
    {0xC00D3E80, "MF_E_NO_EVENTS_AVAILABLE", nullptr, "no event is waiting"},
    {0xC00D3E85, "MF_E_SHUTDOWN", nullptr, "the object has been shut down"},
    {0xC00D3E8C, "MF_E_INVALID_FORMAT", nullptr, "the format is not valid"},
    {0xC00D4A3E, "MF_E_SAMPLEALLOCATOR_EMPTY", nullptr,
     "every buffer is in use: the host holds all of the camera's frames"},
    {0xC00D6D60, "MF_E_TRANSFORM_TYPE_NOT_SET", nullptr, "no media type is set"},
    {0xC00D6D72, "MF_E_TRANSFORM_NEED_MORE_INPUT", nullptr, "more input is needed"},
    {0xC00D7170, "MF_E_INSUFFICIENT_BUFFER", nullptr, "the buffer is too small"},
};

// The row of a value, or nullptr when the table does not name it.
constexpr const ResultCode* findResultCode(std::uint32_t value) {
  for (const ResultCode& row : kResultCodes)
    if (row.value == value) return &row;
  return nullptr;
}

}  // namespace zul::core
