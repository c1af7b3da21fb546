// The LTTng-UST anchor (built when lttng-ust is installed).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whether an LTTng session enables zul_bench:value (scripts/bench-trace starts one).
int zulLttngAnchorEnabled(void);
// Fires zul_bench:value with the library's value-event fields.
void zulLttngAnchorWrite(const char* source, const char* function, const uint16_t* message,
                         size_t messageChars, int value);

#ifdef __cplusplus
}
#endif
