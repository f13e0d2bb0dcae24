// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

generation_space gensp[2];
void initialize_genspace() { std::abort(); }
void free_genspace() { std::abort(); }
void gensp_reset(int space) { std::abort(); }
tree_node *gensp_next(int space) { std::abort(); }
int gensp_next_int(int space) { std::abort(); }
void gensp_dup_tree(int space, stored_tree *tree) { std::abort(); }
