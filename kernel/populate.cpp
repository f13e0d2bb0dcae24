// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

multi_population *initial_multi_population() { std::abort(); }
population *initial_population(const int *min_depths, const int *max_depths, const int *methods, FILE **files) { std::abort(); }
population *allocate_population(int size) { std::abort(); }
void generate_random_population(population *pop, const int *min_depths, const int *max_depths, const int *methods, FILE **files) { std::abort(); }
int mod_read_tree_recurse(int space, ephem_const **constant_table, FILE *file, int tree, char *name_buffer, int seek) { std::abort(); }
void free_population(population *pop) { std::abort(); }
void free_multi_population(multi_population *mpop) { std::abort(); }
