// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

int individual_size(const individual *ind) { std::abort(); }
int individual_depth(const individual *ind) { std::abort(); }
void duplicate_individual(individual *destination, const individual *source) { std::abort(); }
