// Placeholder until this module is written.
#include <cstdlib>
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"
int app_create_output_streams() { std::abort(); }
int app_build_function_sets() { std::abort(); }
int app_initialize(int restarted) { std::abort(); }
void app_eval_fitness(individual *ind) { std::abort(); }
int app_end_of_evaluation(int generation, multi_population *mpop, int improved, pop_stats *generation_stats, pop_stats *run_stats) { std::abort(); }
void app_end_of_breeding(int generation, multi_population *mpop) { std::abort(); }
void app_write_checkpoint(FILE *file) { std::abort(); }
void app_read_checkpoint(FILE *file) { std::abort(); }
void app_uninitialize() { std::abort(); }
