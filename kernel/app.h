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

// Optional, for applications with ERC terminals: lets tree files (the "load" method) hold
// constants in the form the reports print them (the row's ephem_str), so that a best program can
// seed a run. The reader gets an ERC row and a text, stores the row's value for that text and
// returns 0; any other result means the text is no constant of that row. A name of a tree file
// that names no row is offered to the ERC rows of the tree's set whose type fits its place, in
// the set's order, and the first that takes it gives the new constant (nothing is drawn). Call it
// from app_initialize; without it such a name is refused, and the message says so. For the round
// trip, printed constants must hold no white space, no parenthesis and no ':'.
using ephem_reader = int (*)(const function_entry *row, const char *text, value_type *value);
void allow_tree_file_constants(ephem_reader reader);
