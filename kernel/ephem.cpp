// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void initialize_ephem_const() { std::abort(); }
void free_ephem_const() { std::abort(); }
ephem_const *new_ephemeral_const(function_entry *row) { std::abort(); }
void ephem_const_gc() { std::abort(); }
void enlarge_ephem_space() { std::abort(); }
int lookup_ephem(const numbering_entry *table, const ephem_const *address) { std::abort(); }
int ephem_index_comp(const numbering_entry *a, const numbering_entry *b) { std::abort(); }
void get_ephem_stats(int *used, int *freed, int *blocks, int *allocated) { std::abort(); }
numbering_entry *write_ephem_list(FILE *file) { std::abort(); }
ephem_const **read_ephem_list(FILE *file, int *count) { std::abort(); }
