// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

pop_stats *run_stats;
saved_individual *saved_head;
saved_individual *saved_tail;
void run_gp(multi_population *mpop, int start_generation, event *eval_time, event *breed_time, int restarted) { std::abort(); }
void evaluate_pop(population *pop) { std::abort(); }
int generation_information(int generation, multi_population *mpop, int stt_interval, int top_count) { std::abort(); }
void calculate_pop_stats(pop_stats *record, population *pop, int generation, int subpop) { std::abort(); }
int accumulate_pop_stats(pop_stats *accumulator, const pop_stats *record) { std::abort(); }
void saved_individual_gc() { std::abort(); }
saved_individual **write_saved_individuals(const numbering_entry *table, FILE *file) { std::abort(); }
saved_individual **read_saved_individuals(ephem_const **constant_map, int constant_count, FILE *file) { std::abort(); }
void write_stats_checkpoint(multi_population *mpop, const numbering_entry *table, FILE *file) { std::abort(); }
void read_stats_checkpoint(multi_population *mpop, ephem_const **constant_map, int constant_count, FILE *file) { std::abort(); }
