/* The benchmark's LTTng-UST tracepoint: the same fields as the library's value event. */
#undef LTTNG_UST_TRACEPOINT_PROVIDER
#define LTTNG_UST_TRACEPOINT_PROVIDER zul_bench

#undef LTTNG_UST_TRACEPOINT_INCLUDE
#define LTTNG_UST_TRACEPOINT_INCLUDE "lttng_anchor_tp.h"

#if !defined(ZUL_LTTNG_ANCHOR_TP_H) || defined(LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ)
#define ZUL_LTTNG_ANCHOR_TP_H

#include <stddef.h>
#include <stdint.h>

#include <lttng/tracepoint.h>

LTTNG_UST_TRACEPOINT_EVENT(
    zul_bench, value,
    LTTNG_UST_TP_ARGS(const char*, component, const char*, source, const char*, function,
                      const uint8_t*, message, size_t, message_bytes, int, number),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_string(component, component)
                            lttng_ust_field_string(source, source)
                                lttng_ust_field_string(function, function)
                                    lttng_ust_field_sequence(uint8_t, message, message, size_t,
                                                             message_bytes)
                                        lttng_ust_field_integer(int, number, number)))

#endif

#include <lttng/tracepoint-event.h>
