// The generator's lock, with the shape of the host interface it stands for: create (unnamed,
// not owned), wait with a time-out in milliseconds, release, close. Like the host's mutex, the
// owning thread may wait on it again.
//
// It is taken around every random draw, nearly always by the one thread that draws, so taking
// it is one compare-and-swap of the owner and releasing it one store; a thread that finds it
// owned by another yields until it is free or its time is up.
//
// Results: mutex_wait gives 0 when the lock was taken, 1 on time-out, -1 for a null handle;
// mutex_release and mutex_close give 1 on success and 0 on failure.
//
// Parameters read: none.
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "platform_lock.h"

struct platform_mutex {
    std::atomic<std::thread::id> owner;  // no thread while free
    int depth = 0;                       // times the owner holds it; only the owner touches it
};

// The calling thread's id, read once per thread: every draw asks for it.
static std::thread::id calling_thread() {
    static thread_local const std::thread::id self = std::this_thread::get_id();
    return self;
}

// Not counted memory: the lock is a host object, not run data.
mutex_handle mutex_create() { return new (std::nothrow) platform_mutex(); }

static bool try_take(mutex_handle handle, std::thread::id self) {
    std::thread::id free_owner;
    return handle->owner.compare_exchange_strong(free_owner, self, std::memory_order_acquire,
                                                 std::memory_order_relaxed);
}

// A negative time-out waits for as long as it takes.
static bool take_within(mutex_handle handle, std::thread::id self, int timeout_ms) {
    if (try_take(handle, self))
        return true;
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

int mutex_wait(mutex_handle handle, int timeout_ms) {
    if (!handle) return -1;
    const std::thread::id self = calling_thread();
    if (handle->owner.load(std::memory_order_relaxed) != self &&
        !take_within(handle, self, timeout_ms))
        return 1;
    ++handle->depth;
    return 0;
}

// Only the owning thread can release; anyone else gets a failure, as with the host's mutex.
int mutex_release(mutex_handle handle) {
    if (!handle || handle->owner.load(std::memory_order_relaxed) != calling_thread() ||
        handle->depth == 0)
        return 0;
    if (--handle->depth == 0) handle->owner.store(std::thread::id(), std::memory_order_release);
    return 1;
}

// Destroys the lock, giving up any hold the calling thread still has on it.
int mutex_close(mutex_handle handle) {
    if (!handle) return 0;
    delete handle;
    return 1;
}
