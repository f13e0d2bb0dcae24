// Fuzzes the parameter-file reader: directives, comments, continuations, any line length.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_kernel();
    const char *name = fuzz::input_file(data, size);
    fuzz::guarded([&] { read_parameter_file(name); });
    fuzz::stop_kernel();
    return 0;
}
