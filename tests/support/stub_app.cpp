// A small application of the kernel tests' own: it lets kernel modules link without the ant.
// Tests that need primitives build their own function sets through function_sets_init.
#include <atomic>

#include "app.h"

// Evaluations made so far, on any thread.
std::atomic<int> stub_app_evaluations{0};

int app_create_output_streams() { return 0; }
int app_build_function_sets() { return 0; }
int app_initialize(int) { return 0; }
void app_eval_fitness(individual *ind) {
    ind->raw_fitness = 0.0;
    ind->standardized_fitness = 0.0;
    ind->adjusted_fitness = 1.0;
    ind->hits = 0;
    ind->needs_eval = 0;
    stub_app_evaluations.fetch_add(1);
}
int app_end_of_evaluation(int, multi_population *, int, pop_stats *, pop_stats *) { return 0; }
void app_end_of_breeding(int, multi_population *) {}
void app_write_checkpoint(FILE *) {}
void app_read_checkpoint(FILE *) {}
void app_uninitialize() {}
