// Media framework capture: video capture device enumeration, activation objects, media sources,
// media events and the source reader with its callback, with their published identifiers.
#pragma once

#include <zulplatform/com.h>
#include <zulplatform/mf.h>
#include <zulplatform/types.h>

// ---- Media events
// --------------------------------------------------------------------------------

using MediaEventType = DWORD;
inline constexpr MediaEventType MEUnknown = 0;
inline constexpr MediaEventType MEError = 1;

struct IMFMediaEvent : IMFAttributes {
  virtual HRESULT GetType(MediaEventType* pmet) = 0;
  virtual HRESULT GetExtendedType(GUID* pguidExtendedType) = 0;
  virtual HRESULT GetStatus(HRESULT* phrStatus) = 0;
  virtual HRESULT GetValue(PROPVARIANT* pvValue) = 0;

 protected:
  ~IMFMediaEvent() = default;
};

// Asynchronous-call plumbing that the event generator's published shape names. The platform's
// media sources queue no events, so these appear only as parameter types.
struct IMFAsyncResult;
struct IMFAsyncCallback;
struct IMFPresentationDescriptor;

inline constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x1;
inline constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = HResult(0xC00D3E80);

struct IMFMediaEventGenerator : IUnknown {
  virtual HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) = 0;
  virtual HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                             const PROPVARIANT* pvValue) = 0;

 protected:
  ~IMFMediaEventGenerator() = default;
};

// ---- Media sources
// -------------------------------------------------------------------------------

inline constexpr DWORD MFMEDIASOURCE_IS_LIVE = 0x1;
inline constexpr DWORD MFMEDIASOURCE_CAN_SEEK = 0x2;
inline constexpr DWORD MFMEDIASOURCE_CAN_PAUSE = 0x4;

struct IMFMediaSource : IMFMediaEventGenerator {
  virtual HRESULT GetCharacteristics(DWORD* pdwCharacteristics) = 0;
  virtual HRESULT CreatePresentationDescriptor(
      IMFPresentationDescriptor** ppPresentationDescriptor) = 0;
  virtual HRESULT Start(IMFPresentationDescriptor* pPresentationDescriptor,
                        const GUID* pguidTimeFormat, const PROPVARIANT* pvarStartPosition) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Shutdown() = 0;

 protected:
  ~IMFMediaSource() = default;
};

// ---- Activation objects
// --------------------------------------------------------------------------

struct IMFActivate : IMFAttributes {
  virtual HRESULT ActivateObject(REFIID riid, void** ppv) = 0;
  virtual HRESULT ShutdownObject() = 0;
  virtual HRESULT DetachObject() = 0;

 protected:
  ~IMFActivate() = default;
};

// ---- The source reader
// ---------------------------------------------------------------------------

// Stream index values.
inline constexpr DWORD MF_SOURCE_READER_INVALID_STREAM_INDEX = 0xFFFFFFFF;
inline constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
inline constexpr DWORD MF_SOURCE_READER_ANY_STREAM = 0xFFFFFFFE;
inline constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
inline constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC;
inline constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF;
// Media type index of GetNativeMediaType that stands for the stream's current native type.
inline constexpr DWORD MF_SOURCE_READER_CURRENT_TYPE_INDEX = 0xFFFFFFFF;

// MF_SOURCE_READER_FLAG: the stream flags of a completed read.
inline constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
inline constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;
inline constexpr DWORD MF_SOURCE_READERF_NEWSTREAM = 0x4;
inline constexpr DWORD MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10;
inline constexpr DWORD MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20;
inline constexpr DWORD MF_SOURCE_READERF_STREAMTICK = 0x100;
inline constexpr DWORD MF_SOURCE_READERF_ALLEFFECTSREMOVED = 0x200;

// MF_SOURCE_READER_CONTROL_FLAG.
inline constexpr DWORD MF_SOURCE_READER_CONTROLF_DRAIN = 0x1;

struct IMFSourceReader : IUnknown {
  virtual HRESULT GetStreamSelection(DWORD dwStreamIndex, BOOL* pfSelected) = 0;
  virtual HRESULT SetStreamSelection(DWORD dwStreamIndex, BOOL fSelected) = 0;
  virtual HRESULT GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                     IMFMediaType** ppMediaType) = 0;
  virtual HRESULT GetCurrentMediaType(DWORD dwStreamIndex, IMFMediaType** ppMediaType) = 0;
  virtual HRESULT SetCurrentMediaType(DWORD dwStreamIndex, DWORD* pdwReserved,
                                      IMFMediaType* pMediaType) = 0;
  virtual HRESULT SetCurrentPosition(REFGUID guidTimeFormat, const PROPVARIANT& varPosition) = 0;
  virtual HRESULT ReadSample(DWORD dwStreamIndex, DWORD dwControlFlags, DWORD* pdwActualStreamIndex,
                             DWORD* pdwStreamFlags, LONGLONG* pllTimestamp,
                             IMFSample** ppSample) = 0;
  virtual HRESULT Flush(DWORD dwStreamIndex) = 0;
  virtual HRESULT GetServiceForStream(DWORD dwStreamIndex, REFGUID guidService, REFIID riid,
                                      LPVOID* ppvObject) = 0;
  virtual HRESULT GetPresentationAttribute(DWORD dwStreamIndex, REFGUID guidAttribute,
                                           PROPVARIANT* pvarAttribute) = 0;

 protected:
  ~IMFSourceReader() = default;
};

// Implemented by the application; the reader calls it on a work-queue thread.
struct IMFSourceReaderCallback : IUnknown {
  virtual HRESULT OnReadSample(HRESULT hrStatus, DWORD dwStreamIndex, DWORD dwStreamFlags,
                               LONGLONG llTimestamp, IMFSample* pSample) = 0;
  virtual HRESULT OnFlush(DWORD dwStreamIndex) = 0;
  virtual HRESULT OnEvent(DWORD dwStreamIndex, IMFMediaEvent* pEvent) = 0;

 protected:
  ~IMFSourceReaderCallback() = default;
};

// ---- Functions
// -----------------------------------------------------------------------------------

HRESULT MFEnumDeviceSources(IMFAttributes* pAttributes, IMFActivate*** pppSourceActivate,
                            UINT32* pcSourceActivate);
HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* pMediaSource,
                                            IMFAttributes* pAttributes,
                                            IMFSourceReader** ppSourceReader);

// ---- Identifiers
// ---------------------------------------------------------------------------------

inline constexpr IID IID_IMFMediaEvent = {
    0xDF598932, 0xF10C, 0x4E39, {0xBB, 0xA2, 0xC3, 0x08, 0xF1, 0x01, 0xDA, 0xA3}};
inline constexpr IID IID_IMFMediaEventGenerator = {
    0x2CD0BD52, 0xBCD5, 0x4B89, {0xB6, 0x2C, 0xEA, 0xDC, 0x0C, 0x03, 0x1E, 0x7D}};
inline constexpr IID IID_IMFMediaSource = {
    0x279A808D, 0xAEC7, 0x40C8, {0x9C, 0x6B, 0xA6, 0xB4, 0x92, 0xC7, 0x8A, 0x66}};
inline constexpr IID IID_IMFActivate = {
    0x7FEE9E9A, 0x4A89, 0x47A6, {0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67}};
inline constexpr IID IID_IMFSourceReader = {
    0x70AE66F2, 0xC809, 0x4E4F, {0x89, 0x15, 0xBD, 0xCB, 0x40, 0x6B, 0x79, 0x93}};
inline constexpr IID IID_IMFSourceReaderCallback = {
    0xDEEC8D99, 0xFA1D, 0x4D82, {0x84, 0xC2, 0x2C, 0x89, 0x69, 0x94, 0x48, 0x67}};

ZUL_INTERFACE_TRAITS(IMFMediaEvent, IMFAttributes);
ZUL_INTERFACE_TRAITS(IMFMediaEventGenerator, IUnknown);
ZUL_INTERFACE_TRAITS(IMFMediaSource, IMFMediaEventGenerator);
ZUL_INTERFACE_TRAITS(IMFActivate, IMFAttributes);
ZUL_INTERFACE_TRAITS(IMFSourceReader, IUnknown);
ZUL_INTERFACE_TRAITS(IMFSourceReaderCallback, IUnknown);

// Device source attributes.
inline constexpr GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE = {
    0xC60AC5FE, 0x252A, 0x478F, {0xA0, 0xEF, 0xBC, 0x8F, 0xA5, 0xF7, 0xCA, 0xD3}};
inline constexpr GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID = {
    0x8AC3587A, 0x4AE7, 0x42D8, {0x99, 0xE0, 0x0A, 0x60, 0x13, 0xEE, 0xF9, 0x0F}};
inline constexpr GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID = {
    0x14DD9A1C, 0x7CFF, 0x41BE, {0xB1, 0xB9, 0xBA, 0x1A, 0xC6, 0xEC, 0xB5, 0x71}};
inline constexpr GUID MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME = {
    0x60D0E559, 0x52F8, 0x4FA2, {0xBB, 0xCE, 0xAC, 0xDB, 0x34, 0xA8, 0xEC, 0x01}};
inline constexpr GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK = {
    0x58F0AAD8, 0x22BF, 0x4F8A, {0xBB, 0x3D, 0xD2, 0xC4, 0x97, 0x8C, 0x6E, 0x2F}};
inline constexpr GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_CATEGORY = {
    0x77F0AE69, 0xC3BD, 0x4509, {0x94, 0x1D, 0x46, 0x7E, 0x4D, 0x24, 0x89, 0x9E}};

// Source reader attributes.
inline constexpr GUID MF_SOURCE_READER_ASYNC_CALLBACK = {
    0x1E3DBEAC, 0xBB43, 0x4C35, {0xB5, 0x07, 0xCD, 0x64, 0x44, 0x64, 0xC9, 0x65}};
inline constexpr GUID MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING = {
    0xFB394F3D, 0xCCF1, 0x42EE, {0xBB, 0xB3, 0xF9, 0xB8, 0x45, 0xD5, 0x68, 0x1D}};
inline constexpr GUID MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING = {
    0x0F81DA2C, 0xB537, 0x4672, {0xA8, 0xB2, 0xA6, 0x81, 0xB1, 0x73, 0x07, 0xA3}};
inline constexpr GUID MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN = {
    0x56B67165, 0x219E, 0x456D, {0xA2, 0x2E, 0x2D, 0x30, 0x04, 0xC7, 0xFE, 0x56}};
inline constexpr GUID MF_READWRITE_DISABLE_CONVERTERS = {
    0x98D5B065, 0x1374, 0x4847, {0x8D, 0x5D, 0x31, 0x52, 0x0F, 0xEE, 0x71, 0x56}};
// Presentation attribute of MF_SOURCE_READER_MEDIASOURCE: the source's characteristics.
inline constexpr GUID MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS = {
    0x6D23F5C8, 0xC5D7, 0x4A9B, {0x99, 0x71, 0x5D, 0x11, 0xF8, 0xBC, 0xA8, 0x80}};
