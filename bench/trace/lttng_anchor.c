/* LTTng-UST, the anchor the trace benchmark measures its enabled events against: the probe and a
 * writer shaped like the library's (a call that hands over the same five fields). */
#define LTTNG_UST_TRACEPOINT_CREATE_PROBES
#define LTTNG_UST_TRACEPOINT_DEFINE
#include "lttng_anchor_tp.h"

#include "lttng_anchor.h"

int zulLttngAnchorEnabled(void) { return lttng_ust_tracepoint_enabled(zul_bench, value) ? 1 : 0; }

void zulLttngAnchorWrite(const char* source, const char* function, const uint16_t* message,
                         size_t messageChars, int value) {
  lttng_ust_tracepoint(zul_bench, value, "libzulcamera", source, function,
                       (const uint8_t*)message, messageChars * 2, value);
}
