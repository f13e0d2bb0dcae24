// Fuzzes the tree-file loader of the "load" initialisation method with the ant's primitives.
#include "app.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_kernel();
    fuzz::add_load_parameters(fuzz::input_file(data, size));
    if (app_build_function_sets() != 0) __builtin_trap();
    fuzz::load_population();
    free_function_sets();
    fuzz::stop_kernel();
    return 0;
}
