/* The library's waits. Atomic, so that a test may change them while
 * another thread runs a transfer. */
#include <stdatomic.h>
#include <stddef.h>

#include "quillink_private.h"

static atomic_uint transfer_timeout_ms = UPG_PKT_TIMEOUT_MS;
static atomic_uint ping_wait_ms = UPG_PING_WAIT_MS;
static atomic_uint rescan_pause_ms = UPG_RESCAN_PAUSE_MS;

void orvupg_get_timing(upg_timing *timing)
{
    if (!timing)
        return;
    timing->transfer_timeout_ms = atomic_load(&transfer_timeout_ms);
    timing->ping_wait_ms = atomic_load(&ping_wait_ms);
    timing->rescan_pause_ms = atomic_load(&rescan_pause_ms);
}

void orvupg_set_timing(const upg_timing *timing)
{
    if (!timing)
        return;
    atomic_store(&transfer_timeout_ms, timing->transfer_timeout_ms);
    atomic_store(&ping_wait_ms, timing->ping_wait_ms);
    atomic_store(&rescan_pause_ms, timing->rescan_pause_ms);
}
