// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void initialize_topology(multi_population *mpop) { std::abort(); }
void exchange_subpopulations(multi_population *mpop) { std::abort(); }
void free_topology(multi_population *mpop) { std::abort(); }
