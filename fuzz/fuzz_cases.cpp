// Fuzzes symbolic regression's file of cases (app.cases) through the application's
// initialisation, on the real-valued kernel.
#include "app.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_kernel();
    add_parameter("app.cases", fuzz::input_file(data, size), 0);
    if (fuzz::guarded([] { app_initialize(0); })) app_uninitialize();
    fuzz::stop_kernel();
    return 0;
}
