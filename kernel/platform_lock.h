// The generator's lock: four calls in the shape of the host's mutex interface, over a standard
// mutex. A zero time-out wait is a try-lock whose outcome the caller does not examine.
#pragma once

struct platform_mutex;
using mutex_handle = platform_mutex *;

mutex_handle mutex_create();                           // unnamed, not owned, default security
int mutex_wait(mutex_handle handle, int timeout_ms);  // result may be ignored
int mutex_release(mutex_handle handle);
int mutex_close(mutex_handle handle);  // a null handle is a failure, ignored by callers
