/*
 * Keeps the process-wide default link timing behind a mutex and supplies clock helpers. The first
 * helper is a wall-clock millisecond count shifted to local time; the others are steady-clock
 * deadlines, remaining waits and sleeps. The timing getter and setter copy the whole struct under
 * the lock, so a reader never sees a half-written one.
 */
#include "uart_timing.h"

#include <mutex>
#include <sys/time.h>
#include <thread>
#include <time.h>

namespace {

std::mutex timing_mutex;
uart_timing default_timing = {5000, 200, 1000, 60, 500, 1000, 10};

} // namespace

void uart_get_default_timing(uart_timing *timing)
{
    if (!timing)
        return;
    std::lock_guard<std::mutex> lock(timing_mutex);
    *timing = default_timing;
}

void uart_set_default_timing(const uart_timing *timing)
{
    if (!timing)
        return;
    std::lock_guard<std::mutex> lock(timing_mutex);
    default_timing = *timing;
}

uint64_t uart_get_time_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    // Seconds of the local calendar time, so the value follows the local clock.
    const uint64_t local_secs = static_cast<uint64_t>(secs) + static_cast<uint64_t>(local.tm_gmtoff);
    // At UTC+2, tm_gmtoff is 7200, which adds 7,200,000 ms to the UTC value.
    return local_secs * 1000u + static_cast<uint64_t>(tv.tv_usec / 1000);
}

namespace uart_clock {

int remaining_ms(clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0)
        return 0;
    // Clamped to the largest int, about 24.8 days of milliseconds.
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

clock::time_point deadline_in(uint32_t ms)
{
    return clock::now() + std::chrono::milliseconds(ms);
}

void sleep_ms(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace uart_clock
