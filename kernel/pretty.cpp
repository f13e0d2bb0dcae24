// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void pretty_print_individual(const individual *ind, FILE *file) { std::abort(); }
void pretty_print_tree(const tree_node *cells, FILE *file) { std::abort(); }
