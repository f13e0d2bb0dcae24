// Placeholder until this module is written.
#include <cstdlib>
#include "platform_lock.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"
mutex_handle mutex_create() { std::abort(); }
int mutex_wait(mutex_handle handle, int timeout_ms) { std::abort(); }
int mutex_release(mutex_handle handle) { std::abort(); }
int mutex_close(mutex_handle handle) { std::abort(); }
