// Fuzzes the tree-file loader with symbolic regression's primitives, whose trees hold printed
// constants, on the real-valued kernel.
#include "app.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_kernel();
    fuzz::add_load_parameters(fuzz::input_file(data, size));
    if (app_build_function_sets() != 0) __builtin_trap();
    // The built-in cases; initialisation also lets tree files hold constants.
    if (!fuzz::guarded([] { app_initialize(0); })) __builtin_trap();
    fuzz::load_population();
    app_uninitialize();
    free_function_sets();
    fuzz::stop_kernel();
    return 0;
}
