// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void write_checkpoint(int generation, multi_population *mpop, const char *filename) { std::abort(); }
void read_checkpoint(const char *filename, int *start_generation, multi_population **mpop) { std::abort(); }
void write_hex_block(const void *data, int size, FILE *file) { std::abort(); }
void read_hex_block(void *data, int size, FILE *file) { std::abort(); }
void write_population(const population *pop, const numbering_entry *table, FILE *file) { std::abort(); }
population *read_population(ephem_const **constant_map, int constant_count, FILE *file) { std::abort(); }
void write_individual(const individual *ind, const numbering_entry *table, FILE *file) { std::abort(); }
void read_individual(individual *ind, ephem_const **constant_map, int constant_count, FILE *file) { std::abort(); }
void write_tree_recurse(const tree_node **cursor, const numbering_entry *table, FILE *file) { std::abort(); }
[[noreturn]] void checkpoint_corrupt(FILE *file, const char *what) { std::abort(); }
void check_checkpoint_filename(const char *pattern) { std::abort(); }
char *expand_checkpoint_filename(const char *pattern, int generation) { std::abort(); }
