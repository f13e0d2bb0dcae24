// Fuzzes the tree-file loader with symbolic regression's primitives, whose trees hold printed
// constants, on the real-valued kernel.
#include "app.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_kernel();
    add_parameter("pop_size", "3", 0);
    add_parameter("multiple.subpops", "1", 0);
    add_parameter("init.method", "load", 0);
    add_parameter("init.depth", "2-6", 0);
    add_parameter("init.random_attempts", "5", 0);
    add_parameter("tree-replace[0]", fuzz::input_file(data, size), 0);
    if (app_build_function_sets() != 0) __builtin_trap();
    // The built-in cases; initialisation also lets tree files hold constants.
    if (!fuzz::guarded([] { app_initialize(0); })) __builtin_trap();
    read_tree_limits();
    multi_population *mpop = nullptr;
    if (fuzz::guarded([&] { mpop = initial_multi_population(); })) free_multi_population(mpop);
    app_uninitialize();
    free_function_sets();
    fuzz::stop_kernel();
    return 0;
}
