#pragma once

#include <mutex>

// The device protocol library keeps process-wide state without a lock (USB
// context, packet tag counter, maximum packet size, scan table) and a
// command's packets must never interleave with another's. Every engine call
// into the library holds this lock for the whole link operation, so the GUI
// thread's listing and selection and the burn thread's operations take
// turns. It is recursive because link operations call one another; a
// standard mutex, so that ThreadSanitizer sees what it orders.
std::recursive_mutex &deviceLibraryMutex();

class DeviceLibraryLock
{
public:
    DeviceLibraryLock() : locker(deviceLibraryMutex()) {}

private:
    std::lock_guard<std::recursive_mutex> locker;
};
