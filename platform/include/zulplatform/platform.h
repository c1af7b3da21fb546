// The platform layer's own entry points: live-object accounting and the machine it lists.
#pragma once

#include <zulplatform/types.h>

// Number of platform objects alive now (COM objects, task memory, BSTRs, loaded modules, critical
// sections, trace sessions), so that a test can check that a scenario released all it obtained.
extern "C" ULONG PlatformLiveObjects(void);

// Replaces the machine the platform lists with a machine description (JSON text); `origin` names
// the description in messages (a file name). On failure the result is E_INVALIDARG (or the
// failure to read a file), `error` receives a message naming the origin, the position and the
// key, and the platform then lists no virtual camera. `error` may be null. A platform built
// without virtual cameras answers HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) with a message saying
// so, and the machine stays as it was.
extern "C" HRESULT PlatformLoadMachine(const char* json, const char* origin, char* error,
                                       SIZE_T errorCapacity);
// The same from a file, or the built-in description when `path` is "virtual".
extern "C" HRESULT PlatformLoadMachineFile(const char* path, char* error, SIZE_T errorCapacity);
