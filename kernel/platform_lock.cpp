// The generator's lock: what is not inline in its header.
//
// Parameters read: none.
#include <chrono>
#include <new>
#include <thread>

#include "platform_lock.h"

// Not counted memory: the lock is a host object, not run data.
mutex_handle mutex_create() { return new (std::nothrow) platform_mutex(); }

static bool try_take(mutex_handle handle, lock_owner self) {
    lock_owner free_owner = nullptr;
    return handle->owner.compare_exchange_strong(free_owner, self, std::memory_order_acquire,
                                                 std::memory_order_relaxed);
}

// A negative time-out waits for as long as it takes; zero gives up at once.
bool mutex_take_within(mutex_handle handle, lock_owner self, int timeout_ms) {
    if (timeout_ms == 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::this_thread::yield();
        if (try_take(handle, self))
            return true;
        if (timeout_ms > 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

// Destroys the lock, giving up any hold the calling thread still has on it.
int mutex_close(mutex_handle handle) {
    if (!handle) return 0;
    delete handle;
    return 1;
}
