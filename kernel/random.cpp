// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

random_state globrand;
void random_seed(random_state *state, int seed) { std::abort(); }
double random_double(random_state *state) { std::abort(); }
int random_int(random_state *state, int n) { std::abort(); }
unsigned char *random_get_state(random_state *state, int *size) { std::abort(); }
void random_set_state(random_state *state, const unsigned char *block) { std::abort(); }
void random_destroy(random_state *state) { std::abort(); }
