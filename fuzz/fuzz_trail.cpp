// Fuzzes the ant's trail-file reader through the application's initialisation.
#include "app.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_kernel();
    add_parameter("app.trail", fuzz::input_file(data, size), 0);
    if (fuzz::guarded([] { app_initialize(0); })) app_uninitialize();
    fuzz::stop_kernel();
    return 0;
}
