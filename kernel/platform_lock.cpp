// The generator's lock over a standard recursive timed mutex, with the shape of the host
// interface it stands for: create (unnamed, not owned), wait with a time-out in milliseconds,
// release, close. Like the host's mutex, the owning thread may wait on it again.
//
// Results: mutex_wait gives 0 when the lock was taken, 1 on time-out, -1 for a null handle;
// mutex_release and mutex_close give 1 on success and 0 on failure.
//
// Parameters read: none.
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "platform_lock.h"

struct platform_mutex {
    std::recursive_timed_mutex mutex;
    std::atomic<std::thread::id> owner;
    int depth;  // times the owner holds it; only the owner touches it
};

// Not counted memory: the lock is a host object, not run data.
mutex_handle mutex_create() { return new (std::nothrow) platform_mutex(); }

int mutex_wait(mutex_handle handle, int timeout_ms) {
    if (!handle) return -1;
    bool taken;
    if (timeout_ms == 0)
        taken = handle->mutex.try_lock();
    else if (timeout_ms < 0)
        taken = (handle->mutex.lock(), true);
    else
        taken = handle->mutex.try_lock_for(std::chrono::milliseconds(timeout_ms));
    if (!taken) return 1;
    handle->owner.store(std::this_thread::get_id());
    ++handle->depth;
    return 0;
}

// Only the owning thread can release; anyone else gets a failure, as with the host's mutex.
int mutex_release(mutex_handle handle) {
    if (!handle || handle->owner.load() != std::this_thread::get_id() || handle->depth == 0)
        return 0;
    if (--handle->depth == 0) handle->owner.store(std::thread::id());
    handle->mutex.unlock();
    return 1;
}

// Destroys the lock, giving up any hold the calling thread still has on it.
int mutex_close(mutex_handle handle) {
    if (!handle) return 0;
    if (handle->owner.load() == std::this_thread::get_id())
        while (handle->depth > 0) mutex_release(handle);
    delete handle;
    return 1;
}
