// The calling thread's last error code.
#include <zulplatform/kernel.h>

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}  // namespace

// The last error code the calling thread set. Context: per thread.
DWORD GetLastError() { return tLastError; }

// Sets the calling thread's last error code. Context: per thread.
void SetLastError(DWORD dwErrCode) { tLastError = dwErrCode; }
