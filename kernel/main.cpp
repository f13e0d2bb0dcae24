// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

int quietmode;
int ind_nodelimit;
int run_main(int argc, char **argv) { std::abort(); }
int process_commandline(int argc, char **argv, int *start_generation, multi_population **mpop) { std::abort(); }
void pre_parameter_defaults() { std::abort(); }
void post_parameter_defaults() { std::abort(); }
void read_tree_limits() { std::abort(); }
void initialize_random() { std::abort(); }
void initial_message() { std::abort(); }
void output_system_stats(const event *overall, const event *evaluation, const event *breeding) { std::abort(); }
