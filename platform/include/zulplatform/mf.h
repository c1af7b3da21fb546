// Media framework basics: attribute stores, media types, memory and 2-D buffers, samples, start-up,
// stride computation, and the published attribute, subtype and error identifiers.
#pragma once

#include <zulplatform/com.h>
#include <zulplatform/types.h>

using UINT8 = std::uint8_t;

// ---- Start-up
// ------------------------------------------------------------------------------------

inline constexpr ULONG MF_SDK_VERSION = 0x0002;
inline constexpr ULONG MF_API_VERSION = 0x0070;
inline constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;
inline constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
inline constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
inline constexpr DWORD MFSTARTUP_FULL = 0;

// Counted: each successful MFStartup needs one MFShutdown. A version other than MF_VERSION is
// refused with MF_E_BAD_STARTUP_VERSION.
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
HRESULT MFShutdown();

// ---- Error codes
// ---------------------------------------------------------------------------------

inline constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = HResult(0xC00D36B0);
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = HResult(0xC00D36B1);
inline constexpr HRESULT MF_E_INVALIDREQUEST = HResult(0xC00D36B2);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = HResult(0xC00D36B3);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = HResult(0xC00D36B4);
inline constexpr HRESULT MF_E_NOTACCEPTING = HResult(0xC00D36B5);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = HResult(0xC00D36B6);
inline constexpr HRESULT MF_E_UNSUPPORTED_REPRESENTATION = HResult(0xC00D36B7);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = HResult(0xC00D36B9);
// Every sample of an allocator (here: every buffer of a camera stream) is held by its consumer.
inline constexpr HRESULT MF_E_SAMPLEALLOCATOR_EMPTY = HResult(0xC00D4A3E);
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = HResult(0xC00D36BA);
inline constexpr HRESULT MF_E_UNEXPECTED = HResult(0xC00D36BB);
inline constexpr HRESULT MF_E_INVALIDNAME = HResult(0xC00D36BC);
inline constexpr HRESULT MF_E_INVALIDTYPE = HResult(0xC00D36BD);
inline constexpr HRESULT MF_E_INVALID_FILE_FORMAT = HResult(0xC00D36BE);
inline constexpr HRESULT MF_E_INVALIDINDEX = HResult(0xC00D36BF);
inline constexpr HRESULT MF_E_INVALID_TIMESTAMP = HResult(0xC00D36C0);
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = HResult(0xC00D36C8);
inline constexpr HRESULT MF_E_NO_SAMPLE_DURATION = HResult(0xC00D36C9);
inline constexpr HRESULT MF_E_INVALID_STREAM_DATA = HResult(0xC00D36CB);
inline constexpr HRESULT MF_E_NOT_FOUND = HResult(0xC00D36D5);
inline constexpr HRESULT MF_E_NOT_AVAILABLE = HResult(0xC00D36D6);
inline constexpr HRESULT MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS = HResult(0xC00D36DF);
inline constexpr HRESULT MF_E_SAMPLE_NOT_WRITABLE = HResult(0xC00D36E0);
inline constexpr HRESULT MF_E_INVALID_KEY = HResult(0xC00D36E2);
inline constexpr HRESULT MF_E_BAD_STARTUP_VERSION = HResult(0xC00D36E3);
inline constexpr HRESULT MF_E_INVALID_POSITION = HResult(0xC00D36E5);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = HResult(0xC00D36E6);
inline constexpr HRESULT MF_E_PROPERTY_TYPE_NOT_ALLOWED = HResult(0xC00D36E7);
inline constexpr HRESULT MF_E_PROPERTY_TYPE_NOT_SUPPORTED = HResult(0xC00D36E8);
inline constexpr HRESULT MF_E_PROPERTY_EMPTY = HResult(0xC00D36E9);
inline constexpr HRESULT MF_E_PROPERTY_NOT_EMPTY = HResult(0xC00D36EA);
inline constexpr HRESULT MF_E_OPERATION_CANCELLED = HResult(0xC00D36ED);
inline constexpr HRESULT MF_E_INVALID_FORMAT = HResult(0xC00D3E8C);
inline constexpr HRESULT MF_E_SHUTDOWN = HResult(0xC00D3E85);
inline constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = HResult(0xC00D6D60);
inline constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = HResult(0xC00D6D72);
inline constexpr HRESULT MF_E_HW_MFT_FAILED_START_STREAMING = HResult(0xC00D3704);
inline constexpr HRESULT MF_E_INSUFFICIENT_BUFFER = HResult(0xC00D7170);

// ---- Attribute stores
// ----------------------------------------------------------------------------

// Int-sized, as published.
enum MF_ATTRIBUTE_TYPE {
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  MF_ATTRIBUTE_STRING = VT_LPWSTR,
  MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
  MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

enum MF_ATTRIBUTES_MATCH_TYPE : INT32 {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// A missing key is MF_E_ATTRIBUTENOTFOUND; a key of another type is MF_E_INVALIDTYPE.
struct IMFAttributes : IUnknown {
  virtual HRESULT GetItem(REFGUID guidKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) = 0;
  virtual HRESULT CompareItem(REFGUID guidKey, const PROPVARIANT& Value, BOOL* pbResult) = 0;
  virtual HRESULT Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                          BOOL* pbResult) = 0;
  virtual HRESULT GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
  virtual HRESULT GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
  virtual HRESULT GetDouble(REFGUID guidKey, double* pfValue) = 0;
  virtual HRESULT GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
  virtual HRESULT GetStringLength(REFGUID guidKey, UINT32* pcchLength) = 0;
  virtual HRESULT GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                            UINT32* pcchLength) = 0;
  virtual HRESULT GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) = 0;
  virtual HRESULT GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) = 0;
  virtual HRESULT GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) = 0;
  virtual HRESULT GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) = 0;
  virtual HRESULT GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
  virtual HRESULT SetItem(REFGUID guidKey, const PROPVARIANT& Value) = 0;
  virtual HRESULT DeleteItem(REFGUID guidKey) = 0;
  virtual HRESULT DeleteAllItems() = 0;
  virtual HRESULT SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
  virtual HRESULT SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
  virtual HRESULT SetDouble(REFGUID guidKey, double fValue) = 0;
  virtual HRESULT SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
  virtual HRESULT SetString(REFGUID guidKey, LPCWSTR wszValue) = 0;
  virtual HRESULT SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) = 0;
  virtual HRESULT SetUnknown(REFGUID guidKey, IUnknown* pUnknown) = 0;
  virtual HRESULT LockStore() = 0;
  virtual HRESULT UnlockStore() = 0;
  virtual HRESULT GetCount(UINT32* pcItems) = 0;
  virtual HRESULT GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT CopyAllItems(IMFAttributes* pDest) = 0;

 protected:
  ~IMFAttributes() = default;
};

// ---- Media types
// ---------------------------------------------------------------------------------

inline constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

struct IMFMediaType : IMFAttributes {
  virtual HRESULT GetMajorType(GUID* pguidMajorType) = 0;
  virtual HRESULT IsCompressedFormat(BOOL* pfCompressed) = 0;
  virtual HRESULT IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) = 0;
  virtual HRESULT GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) = 0;
  virtual HRESULT FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) = 0;

 protected:
  ~IMFMediaType() = default;
};

// ---- Buffers
// -------------------------------------------------------------------------------------

struct IMFMediaBuffer : IUnknown {
  virtual HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetCurrentLength(DWORD* pcbCurrentLength) = 0;
  virtual HRESULT SetCurrentLength(DWORD cbCurrentLength) = 0;
  virtual HRESULT GetMaxLength(DWORD* pcbMaxLength) = 0;

 protected:
  ~IMFMediaBuffer() = default;
};

struct IMF2DBuffer : IUnknown {
  virtual HRESULT Lock2D(BYTE** ppbScanline0, LONG* plPitch) = 0;
  virtual HRESULT Unlock2D() = 0;
  virtual HRESULT GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) = 0;
  virtual HRESULT IsContiguousFormat(BOOL* pfIsContiguous) = 0;
  virtual HRESULT GetContiguousLength(DWORD* pcbLength) = 0;
  virtual HRESULT ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) = 0;
  virtual HRESULT ContiguousCopyFrom(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) = 0;

 protected:
  ~IMF2DBuffer() = default;
};

// ---- Samples
// -------------------------------------------------------------------------------------

struct IMFSample : IMFAttributes {
  virtual HRESULT GetSampleFlags(DWORD* pdwSampleFlags) = 0;
  virtual HRESULT SetSampleFlags(DWORD dwSampleFlags) = 0;
  virtual HRESULT GetSampleTime(LONGLONG* phnsSampleTime) = 0;
  virtual HRESULT SetSampleTime(LONGLONG hnsSampleTime) = 0;
  virtual HRESULT GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
  virtual HRESULT SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
  virtual HRESULT GetBufferCount(DWORD* pdwBufferCount) = 0;
  virtual HRESULT GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
  virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) = 0;
  virtual HRESULT AddBuffer(IMFMediaBuffer* pBuffer) = 0;
  virtual HRESULT RemoveBufferByIndex(DWORD dwIndex) = 0;
  virtual HRESULT RemoveAllBuffers() = 0;
  virtual HRESULT GetTotalLength(DWORD* pcbTotalLength) = 0;
  virtual HRESULT CopyToBuffer(IMFMediaBuffer* pBuffer) = 0;

 protected:
  ~IMFSample() = default;
};

// ---- Creation
// ------------------------------------------------------------------------------------

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
// A flat buffer of cbMaxLength bytes, current length 0; it has no IMF2DBuffer.
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
// A buffer for an uncompressed image of the format (FOURCC or D3D format number); it offers
// IMF2DBuffer, with a negative pitch when fBottomUp.
HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer);
HRESULT MFCreateSample(IMFSample** ppIMFSample);
// The minimum stride of an uncompressed format: DWORD-aligned rows for packed RGB, the luma
// plane's stride for planar YUV. MF_E_INVALIDMEDIATYPE for a format it does not know.
HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD dwWidth, LONG* pStride);
// The image size in bytes of an uncompressed format.
HRESULT MFCalculateImageSize(REFGUID guidSubtype, UINT32 unWidth, UINT32 unHeight,
                             UINT32* pcbImageSize);

// ---- Identifiers
// ---------------------------------------------------------------------------------

inline constexpr IID IID_IMFAttributes = {
    0x2CD2D921, 0xC447, 0x44A7, {0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3}};
inline constexpr IID IID_IMFMediaType = {
    0x44AE0FA8, 0xEA31, 0x4109, {0x8D, 0x2E, 0x4C, 0xAE, 0x49, 0x97, 0xC5, 0x55}};
inline constexpr IID IID_IMFMediaBuffer = {
    0x045FA593, 0x8799, 0x42B8, {0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07}};
inline constexpr IID IID_IMF2DBuffer = {
    0x7DC9D5F9, 0x9ED9, 0x44EC, {0x9B, 0xBF, 0x06, 0x00, 0xBB, 0x58, 0x9F, 0xBB}};
inline constexpr IID IID_IMFSample = {
    0xC40A00F2, 0xB93A, 0x4D80, {0xAE, 0x8C, 0x5A, 0x1C, 0x63, 0x4F, 0x58, 0xE4}};

ZUL_INTERFACE_TRAITS(IMFAttributes, IUnknown);
ZUL_INTERFACE_TRAITS(IMFMediaType, IMFAttributes);
ZUL_INTERFACE_TRAITS(IMFMediaBuffer, IUnknown);
ZUL_INTERFACE_TRAITS(IMF2DBuffer, IUnknown);
ZUL_INTERFACE_TRAITS(IMFSample, IMFAttributes);

// Media type attributes.
inline constexpr GUID MF_MT_MAJOR_TYPE = {
    0x48EBA18E, 0xF8C9, 0x4687, {0xBF, 0x11, 0x0A, 0x74, 0xC9, 0xF9, 0x6A, 0x8F}};
inline constexpr GUID MF_MT_SUBTYPE = {
    0xF7E34C9A, 0x42E8, 0x4714, {0xB7, 0x4B, 0xCB, 0x29, 0xD7, 0x2C, 0x35, 0xE5}};
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = {
    0xC9173739, 0x5E56, 0x461C, {0xB7, 0x13, 0x46, 0xFB, 0x99, 0x5C, 0xB9, 0x5F}};
inline constexpr GUID MF_MT_FIXED_SIZE_SAMPLES = {
    0xB8EBEFAF, 0xB718, 0x4E04, {0xB0, 0xA9, 0x11, 0x67, 0x75, 0xE3, 0x32, 0x1B}};
inline constexpr GUID MF_MT_COMPRESSED = {
    0x3AFD0CEE, 0x18F2, 0x4BA5, {0xA1, 0x10, 0x8B, 0xEA, 0x50, 0x2E, 0x1F, 0x92}};
inline constexpr GUID MF_MT_SAMPLE_SIZE = {
    0xDAD3AB78, 0x1990, 0x408B, {0xBC, 0xE2, 0xEB, 0xA6, 0x73, 0xDA, 0xCC, 0x10}};
inline constexpr GUID MF_MT_FRAME_SIZE = {
    0x1652C33D, 0xD6B2, 0x4012, {0xB8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xA3, 0x7D}};
inline constexpr GUID MF_MT_FRAME_RATE = {
    0xC459A2E8, 0x3D2C, 0x4E44, {0xB1, 0x32, 0xFE, 0xE5, 0x15, 0x6C, 0x7B, 0xB0}};
inline constexpr GUID MF_MT_FRAME_RATE_RANGE_MAX = {
    0xE3371D41, 0xB4CF, 0x4A05, {0xBD, 0x4E, 0x20, 0xB8, 0x8B, 0xB2, 0xC4, 0xD6}};
inline constexpr GUID MF_MT_FRAME_RATE_RANGE_MIN = {
    0xD2E7558C, 0xDC1F, 0x403F, {0x9A, 0x72, 0xD2, 0x8B, 0xB1, 0xEB, 0x3B, 0x5E}};
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = {
    0xC6376A1E, 0x8D0A, 0x4027, {0xBE, 0x45, 0x6D, 0x9A, 0x0A, 0xD3, 0x9B, 0xB6}};
inline constexpr GUID MF_MT_DEFAULT_STRIDE = {
    0x644B4E48, 0x1E02, 0x4516, {0xB0, 0xEB, 0xC0, 0x1C, 0xA9, 0xD4, 0x9A, 0xC6}};
inline constexpr GUID MF_MT_INTERLACE_MODE = {
    0xE2724BB8, 0xE676, 0x4806, {0xB4, 0xB2, 0xA8, 0xD6, 0xEF, 0xB4, 0x4C, 0xCD}};
inline constexpr GUID MF_MT_AVG_BITRATE = {
    0x20332624, 0xFB0D, 0x4D9E, {0xBD, 0x0D, 0xCB, 0xF6, 0x78, 0x6C, 0x10, 0x2E}};
inline constexpr GUID MF_MT_VIDEO_NOMINAL_RANGE = {
    0xC21B8EE5, 0xB956, 0x4071, {0x8D, 0xAF, 0x32, 0x5E, 0xDF, 0x5C, 0xAB, 0x11}};
inline constexpr GUID MF_MT_YUV_MATRIX = {
    0x3E23D450, 0x2C75, 0x4D25, {0xA0, 0x0E, 0xB9, 0x16, 0x70, 0xD1, 0x23, 0x27}};
inline constexpr GUID MF_MT_USER_DATA = {
    0xB6BC765F, 0x4C3B, 0x40A4, {0xBD, 0x51, 0x25, 0x35, 0xB6, 0x6F, 0xE0, 0x9D}};

// Sample attributes of this platform (UINT32), set on every sample a camera's source reader
// delivers: how many frames the device dropped (gaps in its frame sequence) and how many buffers
// it returned flagged as corrupted (not delivered) since the stream started, up to this sample.
inline constexpr GUID ZULSampleExtension_DroppedFrames = {
    0x9BF9ECAD, 0xA651, 0x429E, {0xB7, 0xEC, 0x3D, 0x6E, 0xA9, 0x17, 0xE1, 0xAA}};
inline constexpr GUID ZULSampleExtension_CorruptedFrames = {
    0x674BEF9A, 0xE732, 0x4233, {0x91, 0x65, 0xCD, 0xD7, 0x43, 0x0A, 0xE0, 0x62}};
// Sample attribute of this platform (UINT64), set when the device tells it: when the frame was
// captured, in 100-ns units of CLOCK_MONOTONIC (std::chrono::steady_clock), so that a host can
// tell a frame's age or its delivery latency.
inline constexpr GUID ZULSampleExtension_CaptureTime = {
    0xF823BD18, 0xDCA1, 0x4152, {0xA4, 0xFC, 0x70, 0x43, 0x40, 0xD0, 0xEE, 0x4D}};

enum MFVideoInterlaceMode : UINT32 {
  MFVideoInterlace_Unknown = 0,
  MFVideoInterlace_Progressive = 2,
};

// Major types.
inline constexpr GUID MFMediaType_Video = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFMediaType_Audio = {
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Video subtypes: {XXXXXXXX-0000-0010-8000-00AA00389B71} with the format's four-character code or
// Direct3D format number as the first field.
inline constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) |
         (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |
         (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}
inline constexpr GUID MFVideoFormatFromCode(DWORD code) {
  return {code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
inline constexpr GUID MFVideoFormatFromFourCC(const char (&fcc)[5]) {
  return MFVideoFormatFromCode(MakeFourCC(fcc[0], fcc[1], fcc[2], fcc[3]));
}

// Direct3D format numbers used as subtype codes.
inline constexpr DWORD D3DFMT_R8G8B8 = 20;
inline constexpr DWORD D3DFMT_A8R8G8B8 = 21;
inline constexpr DWORD D3DFMT_X8R8G8B8 = 22;
inline constexpr DWORD D3DFMT_R5G6B5 = 23;
inline constexpr DWORD D3DFMT_X1R5G5B5 = 24;
inline constexpr DWORD D3DFMT_A2B10G10R10 = 31;
inline constexpr DWORD D3DFMT_P8 = 41;
inline constexpr DWORD D3DFMT_L8 = 50;
inline constexpr DWORD D3DFMT_D16 = 80;
inline constexpr DWORD D3DFMT_L16 = 81;
inline constexpr DWORD D3DFMT_A16B16G16R16F = 113;

inline constexpr GUID MFVideoFormat_RGB8 = MFVideoFormatFromCode(D3DFMT_P8);
inline constexpr GUID MFVideoFormat_RGB555 = MFVideoFormatFromCode(D3DFMT_X1R5G5B5);
inline constexpr GUID MFVideoFormat_RGB565 = MFVideoFormatFromCode(D3DFMT_R5G6B5);
inline constexpr GUID MFVideoFormat_RGB32 = MFVideoFormatFromCode(D3DFMT_X8R8G8B8);
inline constexpr GUID MFVideoFormat_RGB24 = MFVideoFormatFromCode(D3DFMT_R8G8B8);
inline constexpr GUID MFVideoFormat_ARGB32 = MFVideoFormatFromCode(D3DFMT_A8R8G8B8);
inline constexpr GUID MFVideoFormat_A2R10G10B10 = MFVideoFormatFromCode(D3DFMT_A2B10G10R10);
inline constexpr GUID MFVideoFormat_A16B16G16R16F = MFVideoFormatFromCode(D3DFMT_A16B16G16R16F);
inline constexpr GUID MFVideoFormat_L8 = MFVideoFormatFromCode(D3DFMT_L8);
inline constexpr GUID MFVideoFormat_L16 = MFVideoFormatFromCode(D3DFMT_L16);
inline constexpr GUID MFVideoFormat_D16 = MFVideoFormatFromCode(D3DFMT_D16);
inline constexpr GUID MFVideoFormat_AI44 = MFVideoFormatFromFourCC("AI44");
inline constexpr GUID MFVideoFormat_AYUV = MFVideoFormatFromFourCC("AYUV");
inline constexpr GUID MFVideoFormat_I420 = MFVideoFormatFromFourCC("I420");
inline constexpr GUID MFVideoFormat_IYUV = MFVideoFormatFromFourCC("IYUV");
inline constexpr GUID MFVideoFormat_NV11 = MFVideoFormatFromFourCC("NV11");
inline constexpr GUID MFVideoFormat_NV12 = MFVideoFormatFromFourCC("NV12");
inline constexpr GUID MFVideoFormat_NV21 = MFVideoFormatFromFourCC("NV21");
inline constexpr GUID MFVideoFormat_UYVY = MFVideoFormatFromFourCC("UYVY");
inline constexpr GUID MFVideoFormat_Y41P = MFVideoFormatFromFourCC("Y41P");
inline constexpr GUID MFVideoFormat_Y41T = MFVideoFormatFromFourCC("Y41T");
inline constexpr GUID MFVideoFormat_Y42T = MFVideoFormatFromFourCC("Y42T");
inline constexpr GUID MFVideoFormat_YUY2 = MFVideoFormatFromFourCC("YUY2");
inline constexpr GUID MFVideoFormat_YVYU = MFVideoFormatFromFourCC("YVYU");
inline constexpr GUID MFVideoFormat_YV12 = MFVideoFormatFromFourCC("YV12");
inline constexpr GUID MFVideoFormat_P010 = MFVideoFormatFromFourCC("P010");
inline constexpr GUID MFVideoFormat_P016 = MFVideoFormatFromFourCC("P016");
inline constexpr GUID MFVideoFormat_P210 = MFVideoFormatFromFourCC("P210");
inline constexpr GUID MFVideoFormat_P216 = MFVideoFormatFromFourCC("P216");
inline constexpr GUID MFVideoFormat_v210 = MFVideoFormatFromFourCC("v210");
inline constexpr GUID MFVideoFormat_v216 = MFVideoFormatFromFourCC("v216");
inline constexpr GUID MFVideoFormat_v410 = MFVideoFormatFromFourCC("v410");
inline constexpr GUID MFVideoFormat_Y210 = MFVideoFormatFromFourCC("Y210");
inline constexpr GUID MFVideoFormat_Y216 = MFVideoFormatFromFourCC("Y216");
inline constexpr GUID MFVideoFormat_Y410 = MFVideoFormatFromFourCC("Y410");
inline constexpr GUID MFVideoFormat_Y416 = MFVideoFormatFromFourCC("Y416");
inline constexpr GUID MFVideoFormat_DV25 = MFVideoFormatFromFourCC("dv25");
inline constexpr GUID MFVideoFormat_DV50 = MFVideoFormatFromFourCC("dv50");
inline constexpr GUID MFVideoFormat_DVC = MFVideoFormatFromFourCC("dvc ");
inline constexpr GUID MFVideoFormat_DVH1 = MFVideoFormatFromFourCC("dvh1");
inline constexpr GUID MFVideoFormat_DVHD = MFVideoFormatFromFourCC("dvhd");
inline constexpr GUID MFVideoFormat_DVSD = MFVideoFormatFromFourCC("dvsd");
inline constexpr GUID MFVideoFormat_DVSL = MFVideoFormatFromFourCC("dvsl");
inline constexpr GUID MFVideoFormat_H264 = MFVideoFormatFromFourCC("H264");
inline constexpr GUID MFVideoFormat_M4S2 = MFVideoFormatFromFourCC("M4S2");
inline constexpr GUID MFVideoFormat_MJPG = MFVideoFormatFromFourCC("MJPG");
inline constexpr GUID MFVideoFormat_MP43 = MFVideoFormatFromFourCC("MP43");
inline constexpr GUID MFVideoFormat_MP4S = MFVideoFormatFromFourCC("MP4S");
inline constexpr GUID MFVideoFormat_MP4V = MFVideoFormatFromFourCC("MP4V");
inline constexpr GUID MFVideoFormat_MPEG2 = {
    0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID MFVideoFormat_MPG1 = MFVideoFormatFromFourCC("MPG1");
inline constexpr GUID MFVideoFormat_MSS1 = MFVideoFormatFromFourCC("MSS1");
inline constexpr GUID MFVideoFormat_MSS2 = MFVideoFormatFromFourCC("MSS2");
inline constexpr GUID MFVideoFormat_WMV1 = MFVideoFormatFromFourCC("WMV1");
inline constexpr GUID MFVideoFormat_WMV2 = MFVideoFormatFromFourCC("WMV2");
inline constexpr GUID MFVideoFormat_WMV3 = MFVideoFormatFromFourCC("WMV3");
inline constexpr GUID MFVideoFormat_WVC1 = MFVideoFormatFromFourCC("WVC1");
