// The hooks an application provides to the kernel. The kernel calls them; it defines none.
#pragma once

#include <cstdio>

#include "kernel.h"

int app_create_output_streams();
int app_build_function_sets();
int app_initialize(int restarted);
void app_eval_fitness(individual *ind);
int app_end_of_evaluation(int generation, multi_population *mpop, int improved,
                          pop_stats *generation_stats, pop_stats *run_stats);
void app_end_of_breeding(int generation, multi_population *mpop);
void app_write_checkpoint(FILE *file);
void app_read_checkpoint(FILE *file);
void app_uninitialize();
