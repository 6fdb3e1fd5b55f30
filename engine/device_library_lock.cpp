/*
 * Hands out one process-wide recursive mutex, built on first use.
 */
#include "device_library_lock.h"

std::recursive_mutex &deviceLibraryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
