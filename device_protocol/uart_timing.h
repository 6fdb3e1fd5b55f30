// Clocks and timing of the serial link (internal).
#ifndef QUILLINK_UART_TIMING_H
#define QUILLINK_UART_TIMING_H

#include "libuart.h"

#include <chrono>
#include <cstdint>

namespace uart_clock {

using clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, 0 when it has passed.
int remaining_ms(clock::time_point deadline);

clock::time_point deadline_in(uint32_t ms);

void sleep_ms(uint32_t ms);

} // namespace uart_clock

#endif
