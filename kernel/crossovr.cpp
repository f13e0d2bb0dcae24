// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

int operator_crossover_init(const char *options, breed_phase *phase) { std::abort(); }
