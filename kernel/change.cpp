// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

const operator_row operator_table[] = {{nullptr, nullptr}};
void initialize_breeding(multi_population *mpop) { std::abort(); }
breed_table *initialize_one_breeding(const char *prefix) { std::abort(); }
const char *get_breed_parameter(const char *prefix, const char *format, ...) { std::abort(); }
population *change_population(population *old_pop, breed_table *table) { std::abort(); }
void free_breeding(multi_population *mpop) { std::abort(); }
void free_one_breeding(breed_table *table) { std::abort(); }
