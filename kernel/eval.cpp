// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void set_current_individual(individual *ind) { std::abort(); }
value_type evaluate_tree(tree_node *cells, int tree) { std::abort(); }
