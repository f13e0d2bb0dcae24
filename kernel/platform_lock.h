// The generator's lock: four calls in the shape of the host's mutex interface. A zero time-out
// wait is a try-lock whose outcome the caller does not examine.
//
// It is taken around every random draw, nearly always by the one thread that draws, so taking
// it is one compare-and-swap of the owner and releasing it one store, both inline here; a
// thread that finds it owned by another yields until it is free or its time is up.
//
// Results: mutex_wait gives 0 when the lock was taken, 1 on time-out, -1 for a null handle;
// mutex_release and mutex_close give 1 on success and 0 on failure. Like the host's mutex, the
// owning thread may wait on it again.
#pragma once

#include <atomic>

// A thread as the lock knows it: the address of a per-thread byte, unique among live threads
// and never null.
using lock_owner = const void *;

struct platform_mutex {
    std::atomic<lock_owner> owner{nullptr};  // null while free
    int depth = 0;                       // times the owner holds it; only the owner touches it
};
using mutex_handle = platform_mutex *;

mutex_handle mutex_create();           // unnamed, not owned, default security
int mutex_close(mutex_handle handle);  // a null handle is a failure, ignored by callers

// The calling thread: every draw asks, so it costs no call and no check.
inline lock_owner calling_thread_id() {
    constinit static thread_local char self = 0;
    return &self;
}

// Waits for a lock that another thread owns; see mutex_wait.
bool mutex_take_within(mutex_handle handle, lock_owner self, int timeout_ms);

inline int mutex_wait(mutex_handle handle, int timeout_ms) {  // result may be ignored
    if (!handle) return -1;
    const lock_owner self = calling_thread_id();
    if (handle->owner.load(std::memory_order_relaxed) != self) {
        lock_owner free_owner = nullptr;
        if (!handle->owner.compare_exchange_strong(free_owner, self, std::memory_order_acquire,
                                                   std::memory_order_relaxed) &&
            !mutex_take_within(handle, self, timeout_ms))
            return 1;
    }
    ++handle->depth;
    return 0;
}

// Only the owning thread can release; anyone else gets a failure, as with the host's mutex.
inline int mutex_release(mutex_handle handle) {
    if (!handle || handle->owner.load(std::memory_order_relaxed) != calling_thread_id() ||
        handle->depth == 0)
        return 0;
    if (--handle->depth == 0) handle->owner.store(nullptr, std::memory_order_release);
    return 1;
}
