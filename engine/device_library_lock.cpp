#include "device_library_lock.h"

QRecursiveMutex &deviceLibraryMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}
